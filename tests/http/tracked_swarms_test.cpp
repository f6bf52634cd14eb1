// The embedded tracker's table under a flood from one address: the flooder only ever
// displaces its own entries, so the peers of other addresses stay listed.
#include "http/tracked_swarms.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kv {
namespace {

constexpr uint32_t kSeed = 0x0A000001;     // 10.0.0.1
constexpr uint32_t kFlooder = 0x0A0000FE;  // 10.0.0.254
constexpr uint32_t kNow = 1'000'000;

InfoHash Hash(uint32_t n) {
    InfoHash h{};
    std::memcpy(h.data(), &n, sizeof n);
    h[19] = 'h';
    return h;
}

PeerId Id(uint32_t n) {
    PeerId id{};
    std::memcpy(id.data(), &n, sizeof n);
    id[19] = 'p';
    return id;
}

bool Listed(const TrackedSwarms& swarms, const InfoHash& hash, uint32_t address) {
    const TrackedTorrent* t = swarms.Find(hash);
    if (t == nullptr) return false;
    for (const TrackedPeer& p : t->peers) {
        if (p.address == address) return true;
    }
    return false;
}

TEST(TrackedSwarmsTest, RandomInfoHashesFromOneAddressKeepOtherSwarms) {
    TrackedSwarms swarms;  // the program's limits
    const TrackerLimits limits = swarms.limits();
    ASSERT_NE(swarms.AddPeer(Hash(0), kSeed, Id(0), kNow), nullptr);
    for (uint32_t i = 1; i <= 4 * limits.max_torrents; ++i) {
        TrackedPeer* p = swarms.AddPeer(Hash(i), kFlooder, Id(i), kNow + i);
        if (p != nullptr) p->port = 6881;
    }
    EXPECT_TRUE(Listed(swarms, Hash(0), kSeed));
    EXPECT_EQ(swarms.address_entries(kFlooder), limits.max_entries_per_address);
    // The hashes the flooder could not be recorded in were never made.
    EXPECT_EQ(swarms.torrent_count(), 1 + limits.max_entries_per_address);
    // Its room comes back as its entries expire.
    swarms.Expire(kNow + 5 * limits.max_torrents, 1);
    EXPECT_EQ(swarms.address_entries(kFlooder), 0u);
    EXPECT_EQ(swarms.torrent_count(), 0u);
}

TEST(TrackedSwarmsTest, ManyPeerIdsFromOneAddressReplaceOnlyItsOwn) {
    TrackedSwarms swarms;
    const TrackerLimits limits = swarms.limits();
    const InfoHash swarm = Hash(7);
    ASSERT_NE(swarms.AddPeer(swarm, kSeed, Id(0), kNow), nullptr);
    for (uint32_t i = 1; i <= 300; ++i)
        ASSERT_NE(swarms.AddPeer(swarm, kFlooder, Id(i), kNow + i), nullptr);
    EXPECT_TRUE(Listed(swarms, swarm, kSeed));
    EXPECT_EQ(swarms.Find(swarm)->peers.size(), 1 + limits.max_peers_per_address);
    EXPECT_EQ(swarms.address_entries(kFlooder), limits.max_peers_per_address);
    // The flooder's latest ids are the ones kept.
    EXPECT_NE(const_cast<TrackedTorrent*>(swarms.Find(swarm))->FindPeer(kFlooder, Id(300)),
              nullptr);
    EXPECT_EQ(const_cast<TrackedTorrent*>(swarms.Find(swarm))->FindPeer(kFlooder, Id(1)), nullptr);
}

TEST(TrackedSwarmsTest, FullTablesStillTakeTheOldestWhenManyAddressesFillThem) {
    TrackedSwarms swarms(TrackerLimits{.max_torrents = 2,
                                       .max_peers = 3,
                                       .max_peers_per_address = 2,
                                       .max_entries_per_address = 4});
    for (uint32_t a = 1; a <= 4; ++a)
        ASSERT_NE(swarms.AddPeer(Hash(1), a, Id(a), kNow + a), nullptr);
    // Three peers kept; address 1, the oldest, went.
    EXPECT_EQ(swarms.Find(Hash(1))->peers.size(), 3u);
    EXPECT_FALSE(Listed(swarms, Hash(1), 1));
    EXPECT_EQ(swarms.address_entries(1), 0u);
    ASSERT_NE(swarms.AddPeer(Hash(2), 5, Id(5), kNow + 5), nullptr);
    ASSERT_NE(swarms.AddPeer(Hash(3), 6, Id(6), kNow + 6), nullptr);
    EXPECT_EQ(swarms.Find(Hash(1)), nullptr);  // the least recently announced
    EXPECT_EQ(swarms.address_entries(2), 0u);  // its peers' room is given back
    EXPECT_EQ(swarms.torrent_count(), 2u);
}

}  // namespace
}  // namespace kv
