// PeerRow: one established connection of a torrent as the Peers pane shows it, copied out
// of the engine, and the known addresses for "Copy Peerlist".
//
// The host name is copied, never referenced: the resolver replaces it on the network thread.
//
// Threads: the fill functions need EngineLock; the rows are plain data. Units: bytes, bytes
// per second, thousandths, engine seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/peer_record.h"
#include "util/identifiers.h"

namespace kv {

struct Torrent;

// PeerRow::flags.
inline constexpr uint8_t kPeerFlagAmChoking = 0x01;
inline constexpr uint8_t kPeerFlagAmInterested = 0x02;
inline constexpr uint8_t kPeerFlagPeerChoking = 0x04;
inline constexpr uint8_t kPeerFlagPeerInterested = 0x08;
inline constexpr uint8_t kPeerFlagOptimistic = 0x10;
inline constexpr uint8_t kPeerFlagSnubbed = 0x20;
inline constexpr uint8_t kPeerFlagAccepted = 0x40;

struct PeerRow {
    uint32_t address = 0;   // host order
    std::string host_name;  // empty unless names are resolved and this one is known
    PeerId peer_id{};
    uint8_t flags = 0;  // kPeerFlag*
    uint16_t port = 0;
    uint32_t permille = 0;  // of the pieces the peer has
    uint32_t down_rate = 0;
    uint32_t up_rate = 0;
    uint32_t our_requests = 0;
    uint32_t request_clock = 0;  // engine seconds; 0 while nothing is asked of the peer
    uint64_t uploaded = 0;
    uint64_t downloaded = 0;
    uint32_t hash_fails = 0;
    uint32_t max_up = 0;  // the meter's capacity estimates
    uint32_t max_down = 0;
    uint32_t peer_download_rate = 0;
    uint32_t queued = 0;          // bytes waiting to be sent
    uint32_t their_requests = 0;  // requests of theirs waiting to be served
    uint32_t inactive = 0;        // seconds since anything happened on the connection
    int32_t debug = -1;           // the piece offered while super-seeding
    uint32_t relevance = 0;       // thousandths of the pieces we still want that it has
    PeerSource source = PeerSource::kTracker;  // where its address came from

    friend bool operator==(const PeerRow&, const PeerRow&) = default;
};

// Refills `rows` with the torrent's connections that finished their handshake, in the
// torrent's order. with_names: copy resolved host names. with_relevance: compute relevance
// (a walk over the pieces; 0 otherwise). now: engine seconds.
void PeerRowsFill(const Torrent& t, bool with_names, bool with_relevance, uint32_t now,
                  std::vector<PeerRow>& rows);

struct KnownPeer {
    uint32_t address = 0;
    uint16_t port = 0;
};
// Every address the torrent knows, connected or not, in its order.
std::vector<KnownPeer> TorrentKnownPeers(const Torrent& t);

}  // namespace kv
