/*
 * Keeps announced swarms in a list ordered by last announce, with a salted hash map from info hash
 * to list position and a count of entries per announcing address. AddPeer uses Announced to find
 * and refresh the torrent, then picks a slot: the address's own oldest peer when it is at its
 * per-swarm bound, otherwise a new peer or the oldest one, with MakeTorrent evicting the least
 * recent torrent when the table is full. Counted keeps per_address_ in step with every peer added
 * or removed, and Expire drops stale peers and emptied torrents.
 */
#include "http/tracked_swarms.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "os/system_random.h"

namespace kv {

static_assert(sizeof(TrackedPeer) == 40, "the memory bound in tracked_swarms.h counts on it");

TrackedPeer* TrackedTorrent::FindPeer(uint32_t address, const PeerId& peer_id) {
    for (TrackedPeer& p : peers) {
        if (p.address == address && p.peer_id == peer_id) return &p;
    }
    return nullptr;
}

size_t TrackedSwarms::HashKey::operator()(const InfoHash& h) const {
    // Info hashes come from anyone: a secret salt keeps them from choosing one bucket.
    uint64_t head;
    // Only the first 8 bytes of the info hash feed the bucket choice.
    std::memcpy(&head, h.data(), sizeof head);
    return static_cast<size_t>((head ^ salt) * 0x9E3779B97F4A7C15ull >> 7);
}

namespace {

uint64_t HashSalt() {
    uint64_t salt = 0x5DEECE66Dull;
    (void)SystemRandomFill(std::span(reinterpret_cast<uint8_t*>(&salt), sizeof salt));
    return salt;
}

}  // namespace

TrackedSwarms::TrackedSwarms(TrackerLimits limits)
    : limits_(limits), by_hash_(0, HashKey{HashSalt()}) {
    // A bound of zero is raised to one: MakeTorrent and AddPeer take front() or min_element of a
    // full container, which a bound of zero would ask of an empty one.
    limits_.max_torrents = std::max<size_t>(limits_.max_torrents, 1);
    limits_.max_peers = std::max<size_t>(limits_.max_peers, 1);
    limits_.max_peers_per_address = std::max<size_t>(limits_.max_peers_per_address, 1);
    limits_.max_entries_per_address = std::max<size_t>(limits_.max_entries_per_address, 1);
}

TrackedTorrent* TrackedSwarms::Announced(const InfoHash& info_hash, uint32_t now) {
    auto found = by_hash_.find(info_hash);
    if (found == by_hash_.end()) return nullptr;
    // splice moves the node without invalidating iterators, so the by_hash_ entries stay valid.
    torrents_.splice(torrents_.end(), torrents_, found->second);
    found->second->last_announce = now;
    return &*found->second;
}

TrackedTorrent& TrackedSwarms::MakeTorrent(const InfoHash& info_hash, uint32_t now) {
    if (torrents_.size() >= limits_.max_torrents) {
        // Each peer of the evicted torrent gives its entry back to its address.
        for (const TrackedPeer& p : torrents_.front().peers)
            Counted(p.address, -1);
        by_hash_.erase(torrents_.front().info_hash);
        torrents_.pop_front();
    }
    TrackedTorrent& t = torrents_.emplace_back();
    t.info_hash = info_hash;
    t.last_announce = now;
    t.peers.reserve(std::min<size_t>(16, limits_.max_peers));
    by_hash_.emplace(info_hash, std::prev(torrents_.end()));
    return t;
}

void TrackedSwarms::Counted(uint32_t address, int change) {
    if (change > 0) {
        ++per_address_[address];
        return;
    }
    auto found = per_address_.find(address);
    // Dropping a key at zero keeps the rule that an address with no entries has no key; an unknown
    // address is left as is.
    if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
}

size_t TrackedSwarms::address_entries(uint32_t address) const {
    auto found = per_address_.find(address);
    return found == per_address_.end() ? 0 : found->second;
}

TrackedPeer* TrackedSwarms::AddPeer(const InfoHash& info_hash, uint32_t address,
                                    const PeerId& peer_id, uint32_t now) {
    TrackedTorrent* t = Announced(info_hash, now);
    if (t != nullptr) {
        if (TrackedPeer* known = t->FindPeer(address, peer_id)) return known;
    }
    // Wrap-around distance, so that a clock far from 1970 still finds the oldest.
    const auto older = [now](const TrackedPeer& a, const TrackedPeer& b) {
        // For now 5 and last announces 0xFFFFFFF0 and 3, the ages are 21 and 2, so the first is
        // the older.
        return now - a.last_announce > now - b.last_announce;
    };
    TrackedPeer* slot = nullptr;
    if (t != nullptr) {
        // An address at its bound in this swarm makes room among its own peers only.
        size_t mine = 0;
        TrackedPeer* oldest_mine = nullptr;
        for (TrackedPeer& p : t->peers) {
            if (p.address != address) continue;
            ++mine;
            if (oldest_mine == nullptr || older(p, *oldest_mine)) oldest_mine = &p;
        }
        // Replacing its own peer leaves the address's entry count unchanged, so this path makes no
        // Counted call.
        if (mine >= limits_.max_peers_per_address) slot = oldest_mine;
    }
    if (slot == nullptr) {
        if (address_entries(address) >= limits_.max_entries_per_address) return nullptr;
        if (t == nullptr) t = &MakeTorrent(info_hash, now);
        if (t->peers.size() >= limits_.max_peers) {
            // With older as the comparator, min_element yields the peer of greatest age; its
            // address loses one entry.
            slot = &*std::min_element(t->peers.begin(), t->peers.end(), older);
            Counted(slot->address, -1);
        } else {
            if (t->peers.size() == t->peers.capacity()) {
                // Doubling capped at max_peers keeps capacity within the bound stated in
                // tracked_swarms.h; MakeTorrent's reserve leaves a capacity of at least 1.
                t->peers.reserve(std::min(t->peers.capacity() * 2, limits_.max_peers));
            }
            slot = &t->peers.emplace_back();
        }
        Counted(address, +1);
    }
    *slot = TrackedPeer{};
    slot->address = address;
    slot->peer_id = peer_id;
    slot->last_announce = now;
    return slot;
}

const TrackedTorrent* TrackedSwarms::Find(const InfoHash& info_hash) const {
    auto found = by_hash_.find(info_hash);
    return found == by_hash_.end() ? nullptr : &*found->second;
}

void TrackedSwarms::Expire(uint32_t now, uint32_t max_age) {
    for (auto it = torrents_.begin(); it != torrents_.end();) {
        std::vector<TrackedPeer>& peers = it->peers;
        for (size_t i = peers.size(); i-- > 0;) {
            // The signed difference makes a last announce after now a negative age, so that peer
            // is kept.
            if (static_cast<int32_t>(now - peers[i].last_announce) >
                static_cast<int32_t>(max_age)) {
                Counted(peers[i].address, -1);
                // Moving the last peer into place is sound when walking backward: that peer was
                // already checked.
                peers[i] = peers.back();
                peers.pop_back();
            }
        }
        if (peers.empty()) {
            by_hash_.erase(it->info_hash);
            it = torrents_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kv
