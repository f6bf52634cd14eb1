// Sockets that connect and never finish a handshake must not lock real peers out: they have a
// bound of their own, the oldest of them makes room for the next, and they take no place
// under the global connection limit.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/peer_connect.h"
#include "net/connection_limits.h"
#include "peer/peer_log.h"
#include "tests/peer/peer_test_support.h"

namespace kv {
namespace {

using test::PeerNode;
using test::RawPeer;
using test::TorrentFixture;
using test::WireReader;

int32_t IncomingCount() {
    std::lock_guard lock(EngineLock);
    return GlobalConnectionCounters().incoming_connections;
}

TEST(PeerFloodTest, IdleSocketsNeitherBlockDiallingNorIncomingPeers) {
    PeerNode seed('S');
    PeerNode leech('L');
    const TorrentFixture fixture = test::SmallMultiFile(3);
    seed.AddSeed(fixture);
    Torrent& to = leech.AddEmpty(fixture);
    // Eight connections in all; the idle sockets below are three times that.
    leech.h.engine_config.conns_globally = 8;
    const ConnectionLimits limits = EngineConnectionLimits(*leech.h.engine);
    const int32_t half_open_limit = IncomingHalfOpenLimit(limits);
    ASSERT_LT(half_open_limit, limits.conns_globally);
    ASSERT_TRUE(seed.Start());
    ASSERT_TRUE(leech.Start());

    constexpr int kIdle = 24;
    const int32_t before = IncomingCount();
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(idle.back()->Connect(leech.port()));
    }
    ASSERT_TRUE(leech.h.WaitFor(
        [&] { return GlobalConnectionCounters().incoming_connections == before + kIdle; }));
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(GlobalConnectionCounters().incoming_half_open, half_open_limit);
    }
    // The oldest made room; the newest are still waiting for their handshake.
    for (int i = 0; i < kIdle - half_open_limit; ++i)
        EXPECT_TRUE(idle[static_cast<size_t>(i)]->WaitClosed(2000)) << i;
    for (int i = kIdle - half_open_limit; i < kIdle; ++i)
        EXPECT_FALSE(idle[static_cast<size_t>(i)]->WaitClosed(50)) << i;

    // A peer that does hand-shake gets in beside them (from an address of its own: the
    // seed's record is 127.0.0.1).
    RawPeer incoming;
    ASSERT_TRUE(incoming.Connect(leech.port(), test::kLoopback + 1));
    incoming.SendHandshake(to.info_hash, test::TestPeerId('I', "-XX0001-"));
    WireReader reader(to.picker.geometry());
    EXPECT_TRUE(incoming.Read(reader, 3000));
    EXPECT_TRUE(reader.got_handshake);

    // And the flooded engine still dials out and downloads.
    {
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(TorrentAddPeer(to, test::kLoopback, seed.port()));
    }
    // Well within the 30 s after which the idle sockets would time out anyway.
    ASSERT_TRUE(leech.h.WaitFor([&] { return TorrentIsComplete(to); }, 20000));
    ASSERT_TRUE(leech.h.WaitIdle(to));
    for (size_t i = 0; i < fixture.files.size(); ++i) {
        EXPECT_EQ(leech.FileBytes(fixture, i),
                  fixture.Data(fixture.FileOffset(i), fixture.files[i].size));
    }
}

}  // namespace
}  // namespace kv
