/*
 * Decides whether peer connections may be accepted or dialled, from the global counters and a
 * snapshot of the engine config. Incoming connections still waiting for their handshake are held
 * separately and left out of the settled count that is checked against conns_globally.
 */
#include "net/connection_limits.h"

#include <algorithm>

#include "settings/engine_config.h"
#include "util/ipv4.h"

namespace kv {

ConnectionCounters& GlobalConnectionCounters() {
    static ConnectionCounters counters;
    return counters;
}

ConnectionLimits ConnectionLimitsNow() {
    const EngineConfig& c = g_engine_config;
    return {c.conns_globally, c.conns_per_torrent, c.conns_per_torrent_connect,
            c.new_connection_allowance};
}

int32_t IncomingHalfOpenLimit(const ConnectionLimits& limits) {
    // Example: 200 allowed globally gives 50; 8 gives 4 and 1000 gives 64.
    return std::clamp(limits.conns_globally / 4, 4, 64);
}

bool IncomingHalfOpenFull(const ConnectionCounters& counters, const ConnectionLimits& limits) {
    return counters.incoming_half_open >= IncomingHalfOpenLimit(limits);
}

namespace {

// The connections that count under conns_globally.
int64_t SettledConnections(const ConnectionCounters& counters) {
    return int64_t{counters.peer_connections} - counters.incoming_half_open;
}

}  // namespace

bool IncomingPeerAllowed(const ConnectionCounters& counters, const ConnectionLimits& limits) {
    // Counting itself, which still waits for its handshake.
    return SettledConnections(counters) + 1 < limits.conns_globally;
}

bool IncomingTorrentPeerAllowed(int32_t torrent_peer_connections, const ConnectionLimits& limits) {
    return torrent_peer_connections < limits.conns_per_torrent;
}

int32_t OutgoingConnectionBudget(const ConnectionCounters& counters,
                                 int32_t torrent_peer_connections, const ConnectionLimits& limits) {
    // The least room left of three budgets, never below 0: allowance 10 with 4 attempts leaves 6
    // and per-torrent 30 with 28 connections leaves 2, so with enough global room the result is 2.
    int64_t n = std::min({
        int64_t{limits.new_connection_allowance} - counters.connection_attempts,
        int64_t{limits.conns_per_torrent_connect} - torrent_peer_connections,
        int64_t{limits.conns_globally} - SettledConnections(counters),
    });
    return static_cast<int32_t>(std::max<int64_t>(n, 0));
}

bool PeerAddressDialable(uint32_t address, int64_t port) {
    // port is wide enough to reject values outside 1..65535 before any narrowing.
    return IsUnicastIPv4(address) && port >= 1 && port <= 65535;
}

}  // namespace kv
