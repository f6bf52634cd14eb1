/*
 * Keeps unfinished torrents' queue orders two apart from 8 upward. QueueMove shifts the chosen
 * torrents by three, then QueueRenumber sorts the whole list and numbers it again, giving finished
 * torrents -1.
 */
#include "engine/queue_order.h"

#include <algorithm>
#include <vector>

#include "engine/engine.h"

namespace kv {

void QueueRenumber(Engine& engine) {
    std::vector<Torrent*> order;
    order.reserve(engine.torrents.size());
    for (const auto& t : engine.torrents)
        order.push_back(t.get());
    std::stable_sort(order.begin(), order.end(), [](const Torrent* a, const Torrent* b) {
        return static_cast<uint32_t>(a->queue_order) < static_cast<uint32_t>(b->queue_order);
    });
    int32_t next = 8;
    for (Torrent* t : order) {
        if (TorrentIsFinished(*t)) {
            t->queue_order = -1;
        } else {
            t->queue_order = next;
            next += 2;
        }
    }
}

void QueueMove(Engine& engine, Torrent& t, int places) {
    // A finished torrent is outside the download queue and is not moved.
    if (t.queue_order < 0) return;
    Torrent* const one[] = {&t};
    QueueMove(engine, one, places);
}

void QueueMove(Engine& engine, std::span<Torrent* const> torrents, int places) {
    // Orders are two apart, so three moves past exactly one neighbour.
    for (Torrent* t : torrents) {
        // Example: orders 8, 10, 12 with 12 moved up give 9, which sorts between 8 and 10;
        // renumbering then makes it 10 and the old 10 becomes 12.
        if (t->queue_order >= 0) t->queue_order += places < 0 ? -3 : 3;
    }
    QueueRenumber(engine);
}

}  // namespace kv
