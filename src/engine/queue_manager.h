// The queue manager: which Queued torrents run.
//
// QueueManager is called by EngineTick once per engine second and acts on every 10th call,
// or at the next call after QueueKick. What it does when it acts (activating and stopping
// Queued torrents within the active limits, seeding goals) is filled in with the queue's own
// rules; until then an acting call changes nothing.
//
// Threads: network thread (tick) or user-interface thread (QueueKick), EngineLock held.
#pragma once

#include <cstdint>

namespace kv {

struct Engine;

inline constexpr uint32_t kQueueManagerSeconds = 10;

struct QueueManagerState {
    uint32_t seconds = 0;  // calls since it last acted
    bool kick = false;     // act at the next call
    uint64_t runs = 0;     // times it acted
};

void QueueManager(Engine& engine);
void QueueKick(Engine& engine);

}  // namespace kv
