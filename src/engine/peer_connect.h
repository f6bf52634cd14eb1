// Outgoing connections from a torrent's peer records, and forgetting old records.
//
// ConnectStep runs once per engine second for a Running, unpaused torrent, and once when it
// is activated. Half of the seconds (by a random draw) it opens up to 7 connections; while
// some known peer has never been tried it opens 1 to 7 every time. Always within the
// program's limits: the attempts in progress stay below the new-connection allowance, the
// torrent's connections below three quarters of conns_per_torrent, and all peer connections
// below conns_globally.
// When the torrent has run out of addresses to try it may ask its tracker again early.
//
// ConnectPeers picks candidates at random: records without a connection, with a known port,
// fewer than 6 attempts, past their back-off, not banned, and (for a complete torrent) not
// known to be seeds. Addresses the IP filter blocks are skipped. A record that knows only a
// host name (address 0) is never dialled: it counts as a failed attempt, since a connection
// to address 0 would reach this machine itself.
//
// PeerRecordsExpire runs once a minute: a record not seen for an hour is forgotten unless it
// owns received blocks or has a live connection.
//
// Threads: network thread, EngineLock held. Times are engine seconds.
#pragma once

#include <cstdint>

#include "net/connection_limits.h"

namespace kv {

struct Engine;
struct Torrent;

// The connection limits of the engine's configuration.
ConnectionLimits EngineConnectionLimits(const Engine& engine);

// Connections a connect step may open at most.
inline constexpr int32_t kMaxConnectsPerStep = 7;

void ConnectStep(Engine& engine, Torrent& t);
// A tracker's reply brought addresses: up to a step's worth are dialled now, within the
// same limits, without the draw.
void ConnectNewPeers(Engine& engine, Torrent& t);
// Starts up to n outgoing connections; returns how many of the n were not used.
int32_t ConnectPeers(Engine& engine, Torrent& t, int32_t n);
void PeerRecordsExpire(Torrent& t, int64_t now);

}  // namespace kv
