/*
 * Connects the engine's torrent list to the queue policy. QueueRun builds one QueueTorrent view
 * per torrent in list order and passes the views, with settings taken from the engine config, to
 * QueuePlan. It then applies each returned decision to the torrent at the same index. QueueManager
 * decides when a run happens, using the seconds counter and the kick flag kept in engine.queue;
 * QueueKick sets that flag. The Torrent overloads at the end forward a torrent's fields to the
 * policy functions of the same names.
 */
#include "engine/queue_manager.h"

#include <vector>

#include "engine/engine.h"
#include "engine/queue_policy.h"
#include "engine/torrent_peers.h"
#include "engine/torrent_state.h"
#include "net/network_thread.h"

namespace kv {
namespace {

// Flags the config stores as integers become bools by comparison with 0. The limits are copied
// unchanged, so a 0 limit reaches QueuePlan as 0.
QueueSettings CurrentQueueSettings(const EngineConfig& config) {
    QueueSettings settings;
    settings.active_torrents = config.max_active_torrents;
    settings.active_downloads = config.max_active_downloads;
    settings.seeds_prioritized = config.seeds_prioritized != 0;
    settings.start_hysteresis = config.queue_start_hysteresis;
    settings.ignore_slow_downloads = config.queue_dont_count_slow_dl != 0;
    settings.ignore_slow_seeds = config.queue_dont_count_slow_ul != 0;
    settings.goal_upload_limit = config.goal_upload_limit;
    return settings;
}

QueueTorrent QueueView(const Torrent& t) {
    QueueTorrent q;
    q.state = t.state;
    q.finished = TorrentIsFinished(t);
    q.queue_order = t.queue_order;
    q.queue_key = t.queue_key;
    q.uploaded = t.uploaded;
    q.downloaded = t.downloaded;
    q.total_size = TorrentTotalSize(t);
    q.seed_time = t.seed_time;
    q.wanted_seed_time = t.wanted_seed_time;
    q.wanted_ratio = t.wanted_ratio;
    // The flag as it stands before this run; SeedKey compares it with a fresh goal check to tell
    // that the goal has just been reached.
    q.below_goal_flag = t.job_flags & kJobBelowSeedingGoal;
    q.slow_since = t.slow_since;
    // A stopped torrent keeps the default rates of 0.
    if (t.state & kStateRunning) {
        for (const ChokePeerView& peer : PeersChokeViews(t)) {
            q.download_rate += peer.download_rate;
            q.upload_rate += peer.upload_rate;
        }
    }
    const TorrentPeerCountsResult counts = TorrentPeerCounts(t);
    q.connected_seeds = counts.connected_seeds;
    q.scraped_seeds = counts.scraped_complete;
    q.scraped_leechers = counts.scraped_incomplete;
    return q;
}

// Applies one decision in a fixed order: the bookkeeping fields always, the upload limit only when
// the plan set one, then at most one state step.
void Carry(Engine& engine, Torrent& t, const QueueDecision& d) {
    t.queue_key = d.queue_key;
    t.slow_since = d.slow_since;
    if (d.below_goal) {
        t.job_flags |= kJobBelowSeedingGoal;
    } else {
        // The cast is needed because ~ promotes the flag to int.
        t.job_flags &= static_cast<uint8_t>(~kJobBelowSeedingGoal);
    }
    if (d.upload_limit) t.rate_limiter.upload_limit = *d.upload_limit;
    switch (d.step) {
        case QueueStep::kNone:
            break;
        case QueueStep::kActivate:
            TorrentActivate(engine, t);
            break;
        case QueueStep::kRequeue:
            TorrentStop(engine, t);
            // Queued is set again after the stop, so the torrent stays in the queue and a later
            // run can start it.
            t.state |= kStateQueued;
            break;
        case QueueStep::kGoalStop:
            // Queued is not restored here, so the torrent leaves the queue; QueuePlan already
            // cleared Running and Queued in its own copy of the state.
            TorrentStop(engine, t);
            break;
    }
}

}  // namespace

void QueueManager(Engine& engine, bool second) {
    QueueManagerState& queue = engine.queue;
    if (second) ++queue.seconds;
    // With no kick, the tenth call with `second` true brings seconds to kQueueManagerSeconds and
    // acts; after that the count restarts at 0.
    if (!queue.kick && queue.seconds < kQueueManagerSeconds) return;
    queue.kick = false;
    queue.seconds = 0;
    // runs counts only the calls that acted.
    ++queue.runs;
    QueueRun(engine, EngineNow());
}

void QueueKick(Engine& engine) {
    engine.queue.kick = true;
    // A start from the user's side is carried out now, not when the idle loop next wakes.
    if (engine.network != nullptr) engine.network->Wake();
}

void QueueRun(Engine& engine, int64_t now) {
    // views[i] and the plan's i-th decision both describe engine.torrents[i]; QueuePlan returns
    // one decision per view.
    std::vector<QueueTorrent> views;
    views.reserve(engine.torrents.size());
    for (const auto& t : engine.torrents)
        views.push_back(QueueView(*t));
    const std::vector<QueueDecision> plan =
        QueuePlan(views, CurrentQueueSettings(engine.config), now);
    // By index: stopping a torrent saves the resume file but never changes the list.
    for (size_t i = 0; i < plan.size() && i < engine.torrents.size(); ++i)
        Carry(engine, *engine.torrents[i], plan[i]);
}

uint32_t Ratio(const Torrent& t) {
    // For example, 300 uploaded against 200 downloaded gives 300 x 1000 / 200 = 1500.
    return Ratio(t.uploaded, t.downloaded, TorrentTotalSize(t));
}

bool BelowSeedingGoal(const Torrent& t) {
    return BelowSeedingGoal(Ratio(t), t.seed_time, t.wanted_ratio, t.wanted_seed_time);
}

uint32_t DownloadKey(const Torrent& t) {
    // The unsigned bitwise NOT of the order: order 8 gives 0xFFFFFFF7 and 10 gives 0xFFFFFFF5, so
    // a descending sort puts the lower order first, and -1 gives 0.
    return DownloadKey(t.queue_order);
}

}  // namespace kv
