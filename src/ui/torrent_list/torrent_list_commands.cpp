/*
 * Runs the torrent list's commands on torrents named by serial, and works out which commands a
 * selection allows. TorrentCommandRun checks the command, then under EngineLock maps every listed
 * torrent's serial to its torrent and looks up each requested serial once. It passes each torrent
 * it finds to Apply, or, for Move Up and Move Down, collects them for a single QueueMove.
 * TorrentMenuStateFor folds the selected rows' states and priorities into a TorrentMenuState, and
 * TorrentCommandEnabled reads that state per command, so the menu and the toolbar share one
 * decision.
 */
#include "ui/torrent_list/torrent_list_commands.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "engine/queue_order.h"
#include "engine/recheck.h"
#include "engine/resume_file.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "engine/torrent_state.h"
#include "engine/tracker_client.h"
#include "os/engine_lock.h"
#include "ui/torrent_list/torrent_list_row.h"

namespace kv {
namespace {

// Dispatches one command on one torrent while the caller holds EngineLock; a command with no case
// here does nothing.
void Apply(Engine& engine, Torrent& t, int command, TorrentCommandResult& result) {
    switch (command) {
        case kCommandStop:
            TorrentStop(engine, t);
            break;
        case kCommandRecheck:
            TorrentRecheck(engine, t);
            break;
        case kCommandStart:
            TorrentStart(engine, t);
            break;
        // Worked values: 23 gives 0 (remove only), 24 gives 1 (the .torrent copy), 25 gives 2 (the
        // data) and 26 gives 3 (both).
        case kCommandRemove:
        case kCommandRemoveTorrent:
        case kCommandRemoveData:
        case kCommandRemoveTorrentAndData:
            // Bit 0 of (command - 23) deletes the .torrent copy, bit 1 the data.
            TorrentRemove(engine, t, static_cast<uint32_t>(command - kCommandRemove));
            break;
        case kCommandPriorityLow:
        case kCommandPriorityNormal:
        case kCommandPriorityHigh:
            // Low, Normal and High give 0, 1 and 2.
            TorrentSetBandwidthPriority(t, static_cast<uint8_t>(command - kCommandPriorityLow));
            break;
        case kCommandForceStart:
            TorrentForceStart(engine, t);
            break;
        case kCommandPause:
            TorrentPause(engine, t);
            break;
        case kCommandUpdateTracker:
            TrackersRefresh(t);
            break;
        case kCommandOpenFolder:
            // A torrent with an empty base directory adds no folder, so the list can be shorter
            // than the selection.
            if (!t.storage->base_directory().empty()) {
                result.folders.push_back(t.storage->base_directory());
            }
            break;
        default:
            break;
    }
}

// Commands 20 to 28 (Stop through Move Down, which includes every remove) plus Force Start and
// Pause ask for a refresh; the priorities, Update Tracker and Open Folder do not.
bool ChangesStateOrOrder(int command) {
    return (command >= kCommandStop && command <= kCommandMoveDown) ||
           command == kCommandForceStart || command == kCommandPause;
}

}  // namespace

TorrentCommandResult TorrentCommandRun(Engine& engine, int command,
                                       std::span<const uint64_t> serials) {
    TorrentCommandResult result;
    // A number outside 20 to 36, or Properties, returns an empty result with refresh false,
    // without taking the lock.
    if (command < kFirstTorrentCommand || command > kLastTorrentCommand ||
        command == kCommandProperties) {
        return result;
    }
    {
        // The one save of the batch is written when it ends, after the lock is let go.
        const ResumeSaveBatch one_save(engine);
        // Locals are destroyed in reverse order, so this lock is released before one_save runs;
        // swapping these two lines would save while the lock is still held.
        std::lock_guard lock(EngineLock);
        const bool move = command == kCommandMoveUp || command == kCommandMoveDown;
        std::vector<Torrent*> moving;
        std::unordered_map<uint64_t, Torrent*> listed;
        // The map is built once from the engine's list, so each serial costs one hash lookup
        // instead of a scan.
        listed.reserve(engine.torrents.size());
        for (const auto& t : engine.torrents)
            listed.emplace(t->serial, t.get());
        for (uint64_t serial : serials) {
            const auto it = listed.find(serial);
            // A serial whose torrent is no longer listed is passed over.
            if (it == listed.end()) continue;
            Torrent& t = *it->second;
            // A remove takes the torrent out of the list; a serial listed twice must not
            // remove it again.
            listed.erase(it);
            // Moves are only gathered here, in the order the serials were given, so QueueMove sees
            // the whole selection at once.
            if (move) {
                moving.push_back(&t);
            } else {
                Apply(engine, t, command, result);
            }
        }
        // The selected torrents move as one step, each past one neighbour.
        if (move) QueueMove(engine, moving, command == kCommandMoveUp ? -1 : 1);
    }
    // Worked out after the lock is released; it depends only on the command.
    result.refresh = ChangesStateOrOrder(command);
    return result;
}

// An empty selection leaves every flag false and common_priority at -1, so TorrentCommandEnabled
// rejects every command.
TorrentMenuState TorrentMenuStateFor(std::span<const TorrentListRow* const> selection) {
    TorrentMenuState menu;
    for (size_t i = 0; i < selection.size(); ++i) {
        const uint8_t state = selection[i]->state;
        // A torrent that is not running, checking or queued offers Recheck, Start and Force Start.
        // Any other torrent offers Stop and Pause, plus Start and Force Start when it is paused,
        // Force Start alone when it is queued, and Start otherwise. Flags are only ever set, never
        // cleared, so a mixed selection offers the union of what each torrent offers.
        if (!(state & (kStateRunning | kStateChecking | kStateQueued))) {
            menu.recheck = menu.start = menu.force_start = true;
        } else {
            menu.stop = menu.pause = true;
            if (state & kStatePaused) {
                menu.start = menu.force_start = true;
            } else if (state & kStateQueued) {
                menu.force_start = true;
            } else {
                menu.start = true;
            }
        }
        const int priority = selection[i]->bandwidth_priority;
        // Example: priorities 1, 1, 2 leave 1 after the first two rows and set -1 at the third.
        if (i == 0) {
            menu.common_priority = priority;
        } else if (menu.common_priority != priority) {
            menu.common_priority = -1;
        }
    }
    // Properties is offered only when exactly one torrent is selected.
    menu.properties = selection.size() == 1;
    menu.any = !selection.empty();
    return menu;
}

bool TorrentCommandEnabled(const TorrentMenuState& state, int command) {
    switch (command) {
        case kCommandStop:
            return state.stop;
        case kCommandRecheck:
            return state.recheck;
        case kCommandStart:
            return state.start;
        case kCommandPause:
            return state.pause;
        case kCommandForceStart:
            return state.force_start;
        case kCommandProperties:
            return state.properties;
        default:
            // Every other command, including the removes, moves, priorities, Update Tracker and
            // Open Folder, needs only a non-empty selection.
            return state.any;
    }
}

}  // namespace kv
