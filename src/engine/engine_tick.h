// EngineTick: the periodic step through which the network thread drives every torrent.
//
// Order of one call:
//   1. deliver the completions of finished disk requests, so this tick sees their effects;
//      then let a recheck that waited for its storage to drain start reading;
//   2. on the second: the disk thread's tick (forced while shutting down) and the removed
//      torrents' step (pending deletions, stop announces, destroying finished ones);
//   3. while shutting down, nothing more;
//   4. the per-torrent tick of every listed torrent, in list order;
//   5-8. on the second only: the UPnP setting step and the queue manager, the speed
//      history sample, and on every 60th second the minute work (embedded tracker expiry,
//      the peers' minute samples, then per torrent: forgetting old peer records, closing
//      idle connections, and with diskio.flush_files closing a Running torrent's files).
//
// Threads: network thread, EngineLock held (the network thread holds it for its whole pass).
// The second flag is set at most once per engine second.
#pragma once

#include <cstdint>

namespace kv {

struct Engine;
struct Torrent;

void EngineTick(Engine& engine, uint32_t elapsed_ms, bool second);

// One torrent's share of the tick.
void TorrentTick(Engine& engine, Torrent& t, bool second);

// The work of every 60th second.
void EngineMinuteWork(Engine& engine);

}  // namespace kv
