// The program's connection counters and the limits that rest on them.
//
// Counters (process-wide, changed only under EngineLock):
//   incoming_connections  +1 for every accepted connection that passes the IP filter
//   outgoing_handshakes   +1 for every connection we opened whose handshake completed
//   peer_connections      +1 when a peer connection object is made, -1 when it is destroyed
//   connection_attempts   +1 when an outgoing connection starts, -1 when it connects or fails
//   incoming_half_open    accepted peer connections whose handshake has not completed and
//                         that are not closed yet
// The first two feed the debug view and the status bar's network state; the others bound
// new connections:
//   - accepted connections waiting for their handshake are at most IncomingHalfOpenLimit();
//     when that many wait, the oldest of them is closed to make room for the next. They take
//     no place under conns_globally, so sockets that connect and never say a word cannot
//     lock out peers that do hand-shake, neither incoming nor outgoing ones;
//   - an incoming connection that is not an HTTP request is kept only while fewer than
//     conns_globally peer connections exist, counting itself but none of the others waiting
//     for a handshake (HTTP requests for the embedded tracker are not peers and are not
//     refused here); the same check runs again once its handshake names one of our torrents,
//     which then must have fewer than conns_per_torrent peer connections;
//   - a torrent dials out only while the attempts in progress are below the new-connection
//     allowance (8 with bt.slow_connect, 50 without, across all torrents), its own peer
//     connections are below three quarters of conns_per_torrent, and all peer connections,
//     again without accepted ones waiting for a handshake, are below conns_globally.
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
    int32_t incoming_half_open = 0;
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

// The most accepted connections that may wait for their handshake at once: a quarter of
// conns_globally, at least 4 and at most 64. A peer sends its handshake as soon as it is
// connected, so even a busy program has few of them at any moment; the bound only has to
// outlast a burst of arrivals, and keeps what an idle-socket flood can hold small.
int32_t IncomingHalfOpenLimit(const ConnectionLimits& limits);

// Whether a newly accepted connection must first close the oldest one still waiting for its
// handshake.
bool IncomingHalfOpenFull(const ConnectionCounters& counters, const ConnectionLimits& limits);

// An incoming connection that turned out not to be an HTTP request, or whose handshake just
// named a torrent: keep it? The counters already count it among the peer connections and
// among those waiting for a handshake.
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
// announces, resume.dat) may be dialled at all: only a unicast address (IsUnicastIPv4: not
// 0.0.0.0/8, multicast or 240.0.0.0/4 with the broadcast address) and a port from 1 to 65535.
bool PeerAddressDialable(uint32_t address, int64_t port);

}  // namespace kv
