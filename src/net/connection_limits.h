// The program's connection counters and the limits that rest on them.
//
// Counters (process-wide, changed only under EngineLock):
//   incoming_connections  +1 for every accepted connection that passes the IP filter
//   outgoing_handshakes   +1 for every connection we opened whose handshake completed
//   peer_connections      +1 when a peer connection object is made, -1 when it is destroyed
//   connection_attempts   +1 when an outgoing connection starts, -1 when it connects or fails
// The first two feed the debug view and the status bar's network state; the last two bound
// new connections:
//   - an incoming connection that is not an HTTP request is kept only while fewer than
//     conns_globally peer connections exist, counting itself (HTTP requests for the embedded
//     tracker are not peers and are not refused here);
//   - once its handshake names one of our torrents, it is kept only while that torrent has
//     fewer than conns_per_torrent peer connections;
//   - a torrent dials out only while the attempts in progress are below the new-connection
//     allowance (8 with bt.slow_connect, 50 without, across all torrents), its own peer
//     connections are below three quarters of conns_per_torrent, and all peer connections
//     are below conns_globally.
// The decisions are pure functions of the counters and the limits, so the peer connection and
// the connect step ask the same questions.
#pragma once

#include <cstdint>

namespace kv {

struct ConnectionCounters {
    int32_t incoming_connections = 0;
    int32_t outgoing_handshakes = 0;
    int32_t peer_connections = 0;
    int32_t connection_attempts = 0;
};

// The program's counters. EngineLock.
ConnectionCounters& GlobalConnectionCounters();

// The limits in force, from the engine configuration that SettingsApply fills.
struct ConnectionLimits {
    int32_t conns_globally = 200;
    int32_t conns_per_torrent = 50;
    int32_t conns_per_torrent_connect = 37;  // three quarters of conns_per_torrent
    int32_t new_connection_allowance = 8;    // outgoing attempts in progress, program-wide
};
ConnectionLimits ConnectionLimitsNow();

// An incoming connection that turned out not to be an HTTP request: keep it? The counters
// already count it among the peer connections.
bool IncomingPeerAllowed(const ConnectionCounters& counters, const ConnectionLimits& limits);

// An incoming peer whose handshake named a torrent with `torrent_peer_connections` peer
// connections, not counting itself: keep it?
bool IncomingTorrentPeerAllowed(int32_t torrent_peer_connections, const ConnectionLimits& limits);

// How many more outgoing connections a torrent with `torrent_peer_connections` peer
// connections may start now; never below 0. The connect step caps this further by its own
// per-step draw.
int32_t OutgoingConnectionBudget(const ConnectionCounters& counters,
                                 int32_t torrent_peer_connections, const ConnectionLimits& limits);

// Whether an address and port from outside (a tracker, the user, the embedded tracker's
// announces) may be dialled at all: address 0 would reach this machine itself, and
// 255.255.255.255, port 0 and ports above 65535 reach nobody.
bool PeerAddressDialable(uint32_t address, int64_t port);

}  // namespace kv
