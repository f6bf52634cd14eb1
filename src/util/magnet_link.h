// Magnet links: a torrent named by its info hash alone, with optional display name, trackers
// and peers, for the program to fetch the rest from the swarm.
//
//   magnet:?xt=urn:btih:<40 hex or 32 base32 digits>&dn=<name>&tr=<tracker URL>&x.pe=<ip:port>
//
// Parameters may come in any order; values are percent-decoded ("+" is a space in dn only).
// The first xt that is a BitTorrent info hash counts; other xt kinds are skipped, as are
// unknown parameters. Every tracker must pass UrlProblem and is kept once; a peer must be an
// IPv4 address with a port from 1 to 65535; anything else is skipped, not fatal. The link,
// its name, and the number of trackers and peers are bounded, since links come from web
// pages, the command line and other programs. Pure code, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/identifiers.h"

namespace kv {

inline constexpr size_t kMaxMagnetLength = 16 * 1024;
inline constexpr size_t kMaxMagnetNameLength = 1024;
inline constexpr size_t kMaxMagnetTrackers = 64;
inline constexpr size_t kMaxMagnetPeers = 64;

struct MagnetPeer {
    uint32_t address = 0;  // host order
    uint16_t port = 0;
    friend bool operator==(const MagnetPeer&, const MagnetPeer&) = default;
};

struct MagnetLink {
    InfoHash info_hash{};
    std::string name;  // dn, decoded, control characters replaced by '_'; may be empty
    std::vector<std::string> trackers;
    std::vector<MagnetPeer> peers;
};

// Whether the text is meant as a magnet link (it starts with "magnet:", in any case), so a
// caller can tell it from a path or a web address before parsing it.
bool IsMagnetLink(std::string_view text);

// The link's parts; nothing when it is not a magnet link with a BitTorrent info hash. `why`,
// when given, receives a short reason ("names no BitTorrent info hash", ...).
std::optional<MagnetLink> ParseMagnetLink(std::string_view uri, std::string* why = nullptr);

// The link that names the same torrent: info hash in hex, name, trackers, peers.
std::string FormatMagnetLink(const MagnetLink& link);

}  // namespace kv
