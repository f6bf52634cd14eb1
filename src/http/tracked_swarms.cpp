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
    limits_.max_torrents = std::max<size_t>(limits_.max_torrents, 1);
    limits_.max_peers = std::max<size_t>(limits_.max_peers, 1);
}

TrackedTorrent& TrackedSwarms::Announced(const InfoHash& info_hash, uint32_t now) {
    auto found = by_hash_.find(info_hash);
    if (found != by_hash_.end()) {
        torrents_.splice(torrents_.end(), torrents_, found->second);
        found->second->last_announce = now;
        return *found->second;
    }
    if (torrents_.size() >= limits_.max_torrents) {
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

TrackedPeer& TrackedSwarms::AddPeer(TrackedTorrent& t, uint32_t address, const PeerId& peer_id) {
    TrackedPeer* slot;
    if (t.peers.size() >= limits_.max_peers) {
        // Wrap-around distance, so that a clock far from 1970 still finds the oldest.
        slot = &*std::min_element(
            t.peers.begin(), t.peers.end(), [&](const TrackedPeer& a, const TrackedPeer& b) {
                return t.last_announce - a.last_announce > t.last_announce - b.last_announce;
            });
        *slot = TrackedPeer{};
    } else {
        if (t.peers.size() == t.peers.capacity()) {
            t.peers.reserve(std::min(t.peers.capacity() * 2, limits_.max_peers));
        }
        slot = &t.peers.emplace_back();
    }
    slot->address = address;
    slot->peer_id = peer_id;
    return *slot;
}

const TrackedTorrent* TrackedSwarms::Find(const InfoHash& info_hash) const {
    auto found = by_hash_.find(info_hash);
    return found == by_hash_.end() ? nullptr : &*found->second;
}

void TrackedSwarms::Expire(uint32_t now, uint32_t max_age) {
    for (TrackedTorrent& t : torrents_) {
        std::vector<TrackedPeer>& peers = t.peers;
        for (size_t i = peers.size(); i-- > 0;) {
            if (static_cast<int32_t>(now - peers[i].last_announce) >
                static_cast<int32_t>(max_age)) {
                peers[i] = peers.back();
                peers.pop_back();
            }
        }
    }
}

}  // namespace kv
