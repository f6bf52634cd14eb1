// The download queue's order: queue order 8, 10, 12, ... for unfinished torrents in queue
// order, -1 for finished ones.
//
// Threads: EngineLock held.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

struct Engine;
struct Torrent;

// Sorts the torrents by queue order as an unsigned number (so -1, a new or finished torrent,
// sorts last, new ones in the order of adding) and numbers them again.
void QueueRenumber(Engine& engine);

// One place up (places -1) or down (places +1) the queue.
void QueueMove(Engine& engine, Torrent& t, int places);
// The same for several torrents at once, as one step: each moves past one neighbour of the
// order before the step, then the queue is numbered once (a block of selected torrents moves
// together).
void QueueMove(Engine& engine, std::span<Torrent* const> torrents, int places);

// The position shown for a queue order: 1, 2, 3, ... for 8, 10, 12, ...; a finished
// torrent's -1 gives a number below 1.
inline int32_t QueueNumber(int32_t queue_order) {
    return (queue_order - 6) >> 1;
}

}  // namespace kv
