/*
 * Drives the engine from the network thread. EngineTick is called often, with second set once per
 * engine second, and goes to TorrentTick for each listed torrent, then to the queue manager and,
 * every 60th second, EngineMinuteWork. The per-torrent counters (choke, optimistic, runtime, seed
 * time) and the engine's minute_counter advance only on second ticks, so they count seconds.
 */
#include "engine/engine_tick.h"

#include "engine/choker.h"
#include "engine/embedded_tracker_step.h"
#include "engine/engine.h"
#include "engine/move_finished.h"
#include "engine/peer_connect.h"
#include "engine/port_mapping.h"
#include "engine/queue_manager.h"
#include "engine/recheck.h"
#include "engine/speed_sample.h"
#include "engine/torrent_list.h"
#include "engine/torrent_peers.h"
#include "engine/tracker_client.h"
#include "net/bandwidth.h"
#include "util/speed_history.h"

namespace kv {
namespace {

// Handles the second work of a running torrent. A paused one skips choking and connecting but
// still runs its tracker step and counts runtime.
void RunningSecond(Engine& engine, Torrent& t) {
    if (!(t.state & kStatePaused)) {
        // With kChokeRoundSeconds at 10, the counter reaching 10 runs a choke round and resets, so
        // rounds fall on every tenth unpaused second.
        if (++t.choke_counter >= kChokeRoundSeconds) {
            t.choke_counter = 0;
            ChokeRound(t, nullptr);
            if (!t.picker.in_end_game()) (void)t.picker.CheckEndGame();
        }
        if (++t.optimistic_counter >= kOptimisticSeconds) OptimisticRotate(t);
        ConnectStep(engine, t);
    }
    TrackerRunningStep(engine, t);
    const bool complete = TorrentIsComplete(t);
    // kJobCompletionHandled makes MoveFinished run once per completion instead of on every
    // complete second.
    if (complete && !(t.job_flags & kJobCompletionHandled)) {
        t.job_flags |= kJobCompletionHandled;
        MoveFinished(engine, t);
    }
    ++t.runtime;
    if (complete) ++t.seed_time;
}

}  // namespace

void TorrentTick(Engine& engine, Torrent& t, bool second) {
    // A torrent that is not running does only its stopped-tracker step, and only on second ticks.
    if (!(t.state & kStateRunning)) {
        if (second) TrackerStoppedStep(engine, t);
        return;
    }
    if (second) RunningSecond(engine, t);
    if (t.picker.TakeInterestDirty()) PeersReevaluateInterest(t);
    if (second) PeersSecondStep(t);
}

void EngineMinuteWork(Engine& engine) {
    const int64_t now = EngineNow();
    EmbeddedTrackerExpire(now);
    for (const auto& t : engine.torrents)
        PeersMinuteSample(*t);
    for (const auto& t : engine.torrents) {
        PeerRecordsExpire(*t, now);
        PeersCloseIdle(*t, now);
        if (engine.config.diskio_flush_files && (t->state & kStateRunning)) {
            engine.disk.CloseFiles(*t->storage, kCloseAll);
        }
    }
}

void EngineTick(Engine& engine, uint32_t elapsed_ms, bool second) {
    (void)elapsed_ms;
    engine.disk.DeliverCompletions();
    CheckDeferredStep(engine);

    const bool shutting_down = engine.shutting_down.load(std::memory_order_relaxed);
    if (second) {
        engine.disk.Tick(shutting_down);
        RemovedTorrentsStep(engine);
        std::erase_if(engine.retired_storages, [](const std::unique_ptr<FileStorage>& s) {
            return s->pending_requests.load(std::memory_order_relaxed) == 0;
        });
    }
    // While shutting down, no torrent is ticked; only completions, the disk flush and removed
    // torrents make progress.
    if (shutting_down) return;

    // By index: a torrent's tick never adds or removes torrents, but it may end up calling
    // code that looks at the list.
    for (size_t i = 0; i < engine.torrents.size(); ++i)
        TorrentTick(engine, *engine.torrents[i], second);

    // A kick (a start, a finished check) is acted on at this pass: a torrent added to an
    // idle queue starts at once rather than at the next second.
    if (!second) {
        if (engine.queue.kick) QueueManager(engine, false);
        return;
    }
    UpnpSettingStep(engine);
    QueueManager(engine, true);
    SpeedHistoryRecord(GlobalSpeedHistory(), g_bandwidth);
    // minute_counter counts seconds; reaching 60 runs the minute work and restarts the count from
    // 0.
    if (++engine.minute_counter >= kMinuteSeconds) {
        EngineMinuteWork(engine);
        engine.minute_counter = 0;
    }
}

}  // namespace kv
