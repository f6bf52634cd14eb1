/*
 * Tests the connection-limit rules: whether an incoming peer may stay, how many outgoing dials are
 * allowed, how many accepted sockets may wait for a handshake, and which addresses may be dialled.
 * Each rule is a function of a ConnectionCounters snapshot and a ConnectionLimits value, and
 * ConnectionLimitsNow builds that value from the engine configuration.
 */
#include "net/connection_limits.h"

#include <gtest/gtest.h>

#include "settings/engine_config.h"

namespace kv {
namespace {

// Half-open counts accepted sockets still waiting for a handshake, and they are among
// peer_connections. In the traced cases they are subtracted from it, so only settled peers fill
// the global room.
ConnectionCounters Counters(int32_t peers, int32_t attempts, int32_t half_open = 0) {
    ConnectionCounters c;
    c.peer_connections = peers;
    c.connection_attempts = attempts;
    c.incoming_half_open = half_open;
    return c;
}

TEST(ConnectionLimitsTest, AnIncomingPeerCountsItselfAgainstTheGlobalLimit) {
    ConnectionLimits limits;  // 200 globally, 50 per torrent
    // 199 others and the new one make 200: closed before its handshake is read.
    EXPECT_FALSE(IncomingPeerAllowed(Counters(200, 0, 1), limits));
    EXPECT_TRUE(IncomingPeerAllowed(Counters(199, 0, 1), limits));
    EXPECT_TRUE(IncomingPeerAllowed(Counters(1, 0, 1), limits));
    // Others still waiting for their handshake take no place: 150 settled, 50 idle sockets.
    EXPECT_TRUE(IncomingPeerAllowed(Counters(201, 0, 51), limits));
    EXPECT_FALSE(IncomingPeerAllowed(Counters(251, 0, 51), limits));

    // A torrent takes a new incoming peer only while it has fewer than 50.
    EXPECT_TRUE(IncomingTorrentPeerAllowed(49, limits));
    EXPECT_FALSE(IncomingTorrentPeerAllowed(50, limits));
}

TEST(ConnectionLimitsTest, OutgoingBudgetIsTheSmallestOfTheThreeRoomsAndNeverNegative) {
    ConnectionLimits slow;  // allowance 8, 37 per torrent for dialling, 200 globally
    ConnectionLimits fast = slow;
    fast.new_connection_allowance = 50;
    struct Case {
        const ConnectionLimits& limits;
        int32_t peers, half_open, attempts, torrent_peers, budget;
    };
    // The budget is the smallest of the allowance minus attempts, 37 minus the torrent's peers,
    // and 200 minus settled peers, floored at 0. With fast limits and 10 peers and 8 attempts:
    // min(42, 37, 190) = 37. With 250 peers of which 64 are half-open: 200 − 186 = 14.
    const Case cases[] = {
        {slow, 0, 0, 0, 0, 8},
        {slow, 10, 0, 8, 0, 0},  // 8 attempts in progress program-wide: nobody dials
        {slow, 10, 0, 9, 0, 0},  // never below 0
        {slow, 10, 0, 5, 0, 3},
        {fast, 10, 0, 8, 0, 37},
        {fast, 40, 0, 0, 36, 1},  // a torrent dials only below 37 of its 50
        {fast, 40, 0, 0, 37, 0},
        {fast, 40, 0, 0, 49, 0},
        {fast, 198, 0, 0, 0, 2},  // the global limit
        {fast, 250, 0, 0, 0, 0},
        {fast, 250, 64, 0, 0, 14},  // accepted sockets waiting for a handshake do not count
        {fast, 264, 64, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutgoingConnectionBudget(Counters(c.peers, c.attempts, c.half_open),
                                           c.torrent_peers, c.limits),
                  c.budget)
            << c.peers << " peers (" << c.half_open << " half-open), " << c.attempts
            << " attempts, " << c.torrent_peers << " on the torrent";
    }
}

TEST(ConnectionLimitsTest, AcceptedSocketsWaitingForAHandshakeHaveABoundWellBelowTheGlobalOne) {
    ConnectionLimits limits;
    struct Case {
        int32_t global, bound;
    };
    // The bound is a quarter of the global limit, kept between 4 and 64: 200 gives 50, 8 gives 4
    // rather than 2, and 1000 gives 64 rather than 250.
    const Case cases[] = {{200, 50}, {8, 4}, {1, 4}, {1000, 64}, {100, 25}};
    for (const Case& c : cases) {
        limits.conns_globally = c.global;
        EXPECT_EQ(IncomingHalfOpenLimit(limits), c.bound) << c.global;
        // The set counts as full from the bound on, not only above it.
        EXPECT_FALSE(IncomingHalfOpenFull(Counters(0, 0, c.bound - 1), limits));
        EXPECT_TRUE(IncomingHalfOpenFull(Counters(0, 0, c.bound), limits));
    }
}

TEST(ConnectionLimitsTest, LimitsComeFromTheEngineConfiguration) {
    g_engine_config.conns_globally = 120;
    g_engine_config.conns_per_torrent = 40;
    g_engine_config.conns_per_torrent_connect = 30;
    g_engine_config.new_connection_allowance = 50;
    ConnectionLimits limits = ConnectionLimitsNow();
    EXPECT_EQ(limits.conns_globally, 120);
    EXPECT_EQ(limits.conns_per_torrent, 40);
    EXPECT_EQ(limits.conns_per_torrent_connect, 30);
    EXPECT_EQ(limits.new_connection_allowance, 50);
    // Puts back the values that match the default ConnectionLimits used by the other tests, since
    // g_engine_config is global and outlives this test.
    g_engine_config.conns_globally = 200;
    g_engine_config.conns_per_torrent = 50;
    g_engine_config.conns_per_torrent_connect = 37;
    g_engine_config.new_connection_allowance = 8;
}

TEST(ConnectionLimitsTest, OnlyRealAddressesAndPortsAreDialled) {
    EXPECT_TRUE(PeerAddressDialable(0x7F000001, 6881));
    EXPECT_TRUE(PeerAddressDialable(0x01020304, 1));
    EXPECT_TRUE(PeerAddressDialable(0x01020304, 65535));
    // Address 0 and 0xFFFFFFFF are refused, and a port must be between 1 and 65535.
    EXPECT_FALSE(PeerAddressDialable(0, 6881));  // a host name only: would reach ourselves
    EXPECT_FALSE(PeerAddressDialable(0xFFFFFFFF, 6881));
    EXPECT_FALSE(PeerAddressDialable(0x01020304, 0));
    EXPECT_FALSE(PeerAddressDialable(0x01020304, 65536));
    EXPECT_FALSE(PeerAddressDialable(0x01020304, -1));
}

}  // namespace
}  // namespace kv
