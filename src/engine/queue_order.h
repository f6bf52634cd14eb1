// The download queue's order: queue order 8, 10, 12, ... for unfinished torrents in queue
// order, -1 for finished ones.
//
// Threads: EngineLock held.
#pragma once

namespace kv {

struct Engine;
struct Torrent;

// Sorts the torrents by queue order as an unsigned number (so -1, a new or finished torrent,
// sorts last, new ones in the order of adding) and numbers them again.
void QueueRenumber(Engine& engine);

// One place up (places -1) or down (places +1) the queue.
void QueueMove(Engine& engine, Torrent& t, int places);

}  // namespace kv
