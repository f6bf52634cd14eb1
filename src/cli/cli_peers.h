// kavolin-cli's --peer addresses: resolved once at start and handed to every torrent as peers
// added by hand, which the connect step dials at once and, while one cannot be reached, again
// every few seconds (a seeder started a moment after the leecher is still found).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace kv {

struct Engine;

struct PeerAddress {
    uint32_t ip = 0;  // host byte order
    uint16_t port = 0;
};

// Resolves the peers (dotted addresses or host names); the error names the first that fails.
// Addresses that must never be dialled (0.0.0.0, 255.255.255.255) are refused.
std::string ResolveCliPeers(const std::vector<CliPeer>& peers, std::vector<PeerAddress>* out);

// A torrent keeps one peer record per address, so of two peers on one address (two ports of
// 127.0.0.1) only the later is dialled: one line per such pair, saying so.
std::vector<std::string> SharedAddressWarnings(const std::vector<CliPeer>& peers,
                                               const std::vector<PeerAddress>& addresses);

// Resolves the peers and adds them to the torrents with the given serials. Returns an error
// text, empty on success; `warnings` gets the SharedAddressWarnings.
std::string AddPeersToTorrents(Engine& engine, const std::vector<uint64_t>& serials,
                               const std::vector<CliPeer>& peers,
                               std::vector<std::string>* warnings = nullptr);

}  // namespace kv
