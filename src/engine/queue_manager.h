// The queue manager: which Queued torrents run, and what happens at a seeding goal.
//
// QueueManager is called by EngineTick once per engine second and acts every 10th second;
// after QueueKick it acts at the next pass of the loop. When it acts it keeps at most the
// configured active downloads (unfinished torrents, in queue order) and active torrents (in
// all; finished ones by their seed key) running among the Queued torrents, optionally not
// counting slow ones; it activates and stops them through TorrentActivate and TorrentStop, a
// stopped one staying Queued. A Queued seed that has just reached its seeding goal gets the
// configured goal upload limit, or is stopped and leaves the queue when that limit is 0.
// Forced torrents (Running without Queued) are never started or stopped here. The weekly
// schedule reaches the queue through the limits SettingsApply sets: "Turn off" makes both 0.
//
// The decisions themselves are queue_policy.h; this file fills its views from the torrent
// list and carries out the plan.
//
// Threads: network thread (tick) or user-interface thread (QueueKick), EngineLock held.
#pragma once

#include <cstdint>

namespace kv {

struct Engine;
struct Torrent;

inline constexpr uint32_t kQueueManagerSeconds = 10;

struct QueueManagerState {
    uint32_t seconds = 0;  // seconds since it last acted
    bool kick = false;     // act at the next call
    uint64_t runs = 0;     // times it acted
};

// `second`: the call of the engine second; the others only act on a kick.
void QueueManager(Engine& engine, bool second);
void QueueKick(Engine& engine);

// One run of the queue at engine time `now` (what an acting QueueManager call does).
void QueueRun(Engine& engine, int64_t now);

// Per mille: uploaded x 1000 / downloaded, the total size replacing downloaded while nothing
// has been downloaded.
uint32_t Ratio(const Torrent& t);
// The torrent has a seeding goal still to reach (or none at all).
bool BelowSeedingGoal(const Torrent& t);
// The download list's key: the head of the queue has the largest.
uint32_t DownloadKey(const Torrent& t);

}  // namespace kv
