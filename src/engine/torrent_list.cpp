/*
 * Keeps the engine's owned list of torrents: adding, removing, look-ups and counts. Removal moves
 * ownership from engine.torrents into engine.removed and records the deletion options on the
 * torrent. DeleteWhenIdle and the tracker stop step then finish the work. RemovedTorrentsStep
 * repeats both on each call and destroys the torrent once the storage's pending count is 0, no
 * deletion flag is left and the trackers report done. Adding and removing both renumber the queue
 * after the list changes.
 */
#include "engine/torrent_list.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/queue_order.h"
#include "engine/torrent_state.h"
#include "engine/tracker_client.h"
#include "net/bandwidth.h"
#include "os/file.h"

namespace kv {
namespace {

bool StorageIdle(const Torrent& t) {
    return t.storage->pending_requests.load(std::memory_order_relaxed) == 0;
}

// Carries out the removal options once no disk request of the storage is left.
void DeleteWhenIdle(Torrent& t) {
    // While requests are pending, both flags stay set, so the next call through
    // RemovedTorrentsStep tries again.
    if (!StorageIdle(t)) return;
    if (t.delete_data_pending) {
        t.storage->DeleteFiles();
        t.delete_data_pending = false;
    }
    if (t.delete_torrent_pending) {
        (void)DeleteFile(t.torrent_path);
        t.delete_torrent_pending = false;
    }
}

}  // namespace

Torrent& TorrentAdd(Engine& engine, std::unique_ptr<Torrent> t, bool already_complete) {
    if (already_complete) {
        t->picker.MarkAllHad();
        t->state |= kStateDataChecked;
    } else if (!t->storage->AnyFileExists()) {
        t->state |= kStateDataChecked;
    }
    Torrent& added = *t;
    added.rate_limiter.Link(g_bandwidth.limiters);
    // This runs before the push_back, so the new torrent never matches itself; each listed
    // namesake and the new one get name_shared.
    for (const auto& other : engine.torrents) {
        if (TorrentName(*other) == TorrentName(added))
            other->name_shared = added.name_shared = true;
    }
    engine.torrents.push_back(std::move(t));
    QueueRenumber(engine);
    return added;
}

void TorrentRemove(Engine& engine, Torrent& t, uint32_t options) {
    auto it = std::find_if(engine.torrents.begin(), engine.torrents.end(),
                           [&](const auto& entry) { return entry.get() == &t; });
    if (it == engine.torrents.end()) return;
    TorrentStop(engine, t);
    t.delete_torrent_pending = options & kRemoveDeleteTorrent;
    t.delete_data_pending = options & kRemoveDeleteData;
    t.removed = true;
    // Ownership is taken out before the erase so the torrent lives on in `owned` until it is
    // pushed onto engine.removed.
    std::unique_ptr<Torrent> owned = std::move(*it);
    engine.torrents.erase(it);
    if (t.name_shared) {
        Torrent* twin = nullptr;
        int twins = 0;
        for (const auto& other : engine.torrents) {
            if (TorrentName(*other) == TorrentName(t)) {
                twin = other.get();
                ++twins;
            }
        }
        // With exactly one namesake left, that name is unique again; with two or more, they still
        // share it and keep the mark.
        if (twins == 1) twin->name_shared = false;
    }
    DeleteWhenIdle(t);
    (void)TrackerStopStep(engine, t);
    engine.removed.push_back(std::move(owned));
    QueueRenumber(engine);
}

void RemovedTorrentsStep(Engine& engine) {
    for (size_t i = 0; i < engine.removed.size();) {
        Torrent& t = *engine.removed[i];
        DeleteWhenIdle(t);
        const bool trackers_done = TrackerStopStep(engine, t);
        if (trackers_done && StorageIdle(t) && !t.delete_data_pending &&
            !t.delete_torrent_pending) {
            // Swap-and-pop drops the entry without shifting the rest; i is not advanced because
            // the swapped-in torrent now sits at i.
            std::swap(engine.removed[i], engine.removed.back());
            engine.removed.pop_back();
        } else {
            ++i;
        }
    }
}

Torrent* TorrentFindRunning(Engine& engine, const InfoHash& info_hash) {
    for (const auto& t : engine.torrents) {
        if ((t->state & kStateRunning) && t->info_hash == info_hash) return t.get();
    }
    return nullptr;
}

Torrent* TorrentFindBySerial(Engine& engine, uint64_t serial) {
    for (const auto& t : engine.torrents) {
        if (t->serial == serial) return t.get();
    }
    return nullptr;
}

bool TorrentMergeDuplicate(Engine& engine, const Torrent& new_torrent) {
    for (const auto& t : engine.torrents) {
        if (t.get() != &new_torrent && t->info_hash == new_torrent.info_hash) {
            TrackersMerge(*t, new_torrent);
            return true;
        }
    }
    return false;
}

TorrentCountsResult TorrentCounts(const Engine& engine) {
    TorrentCountsResult counts;
    for (const auto& t : engine.torrents) {
        const bool finished = TorrentIsFinished(*t);
        if (t->state & kStateRunning)
            ++(finished ? counts.running_finished : counts.running_unfinished);
        if (t->state & (kStateRunning | kStateQueued)) {
            ++(finished ? counts.active_finished : counts.active_unfinished);
        }
    }
    return counts;
}

}  // namespace kv
