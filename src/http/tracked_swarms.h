// The embedded tracker's memory: every info hash announced to it and the peers that
// announced it.
//
// A peer is known by its address and its peer id together: the same id from another address
// is another peer. The table is bounded, because anyone who reaches the peer port may
// announce anything, and the bounds are kept per announcing address first, so that one
// address flooding it (random info hashes, a new peer id each time) only ever displaces its
// own entries, never the peers of other addresses:
//   - at most max_entries_per_address entries (peers in any info hash) per address; an
//     address at that bound is answered but not recorded anywhere new, and an info hash it
//     alone would bring in is not made;
//   - at most max_peers_per_address peers per address in one info hash; a new one beyond
//     that replaces that address's peer in the info hash whose last announce is the oldest;
//   - at most max_torrents info hashes; a new one beyond that replaces the info hash whose
//     last announce is the oldest (one address alone cannot fill the table: its entries are
//     far fewer than max_torrents);
//   - at most max_peers peers per info hash; a new one beyond that replaces the peer whose
//     last announce is the oldest (it takes max_peers / max_peers_per_address addresses).
// A peer costs sizeof(TrackedPeer) (40 bytes) and the peer arrays grow by doubling from 16 up
// to max_peers, so the peers take at most max_torrents * max_peers * 40 bytes; with the
// defaults (1,024 and 256) that is 10 MiB, plus about 150 bytes per info hash and 16 bytes
// per announcing address.
//
// Times are engine seconds. Not locked: the network thread uses it under EngineLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "http/announce_query.h"
#include "util/identifiers.h"

namespace kv {

struct TrackedPeer {
    int64_t left = 0;            // "left" of its last announce
    uint32_t address = 0;        // IPv4, host order: where its announce came from
    uint32_t last_announce = 0;  // engine seconds
    uint16_t port = 0;           // the port it listens on
    TrackerEvent last_event = TrackerEvent::kNone;
    PeerId peer_id{};
};

struct TrackedTorrent {
    InfoHash info_hash{};
    uint32_t last_announce = 0;  // the latest announce of any of its peers
    std::vector<TrackedPeer> peers;

    TrackedPeer* FindPeer(uint32_t address, const PeerId& peer_id);
};

struct TrackerLimits {
    size_t max_torrents = 1024;
    size_t max_peers = 256;
    size_t max_peers_per_address = 8;     // in one info hash: a few clients behind one NAT
    size_t max_entries_per_address = 64;  // in all info hashes together
};

class TrackedSwarms {
  public:
    explicit TrackedSwarms(TrackerLimits limits = {});

    // The torrent with this info hash, or null; when there is one it becomes the most
    // recently announced one.
    TrackedTorrent* Announced(const InfoHash& info_hash, uint32_t now);
    // The entry of the peer (address, peer_id) in the torrent with this info hash, made when
    // it is new, with the torrent when that is new too (within the bounds above); null when
    // the address has no room left. The torrent becomes the most recently announced one.
    TrackedPeer* AddPeer(const InfoHash& info_hash, uint32_t address, const PeerId& peer_id,
                         uint32_t now);

    const TrackedTorrent* Find(const InfoHash& info_hash) const;
    size_t torrent_count() const { return torrents_.size(); }
    // Entries of the address in all info hashes.
    size_t address_entries(uint32_t address) const;
    const TrackerLimits& limits() const { return limits_; }

    // Forgets every peer whose last announce lies more than max_age seconds before now, and
    // the info hashes left without peers.
    void Expire(uint32_t now, uint32_t max_age);

  private:
    struct HashKey {
        size_t operator()(const InfoHash& h) const;
        uint64_t salt;
    };

    TrackedTorrent& MakeTorrent(const InfoHash& info_hash, uint32_t now);
    void Counted(uint32_t address, int change);

    TrackerLimits limits_;
    // Least recently announced first.
    std::list<TrackedTorrent> torrents_;
    std::unordered_map<InfoHash, std::list<TrackedTorrent>::iterator, HashKey> by_hash_;
    // Entries per announcing address; an address with none has no key.
    std::unordered_map<uint32_t, uint32_t> per_address_;
};

}  // namespace kv
