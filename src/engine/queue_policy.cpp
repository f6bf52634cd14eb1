#include "engine/queue_policy.h"

#include <algorithm>
#include <utility>

#include "engine/torrent.h"

namespace kv {
namespace {

struct Keyed {
    uint32_t key;
    size_t index;
};

void SortByKey(std::vector<Keyed>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
}

// What a queue run knows of the torrents while it decides.
struct RunState {
    std::span<const QueueTorrent> torrents;
    std::vector<uint8_t> states;  // the state flags as the plan leaves them
    std::vector<QueueDecision> plan;
    int64_t now = 0;
};

// Walks one list in key order, spending `budget` for every torrent that may run, except
// that with `slow_free` a running torrent that is slow by `rate` (download or upload) may
// run without spending it. Every torrent left running also spends `total_budget` when one
// is given.
void WalkList(RunState& run, const std::vector<Keyed>& list, int64_t& budget, bool slow_free,
              bool by_download_rate, int64_t* total_budget) {
    for (const Keyed& entry : list) {
        const QueueTorrent& t = run.torrents[entry.index];
        QueueDecision& d = run.plan[entry.index];
        uint8_t& state = run.states[entry.index];

        bool may_run = false;
        if ((state & kStateRunning) && slow_free) {
            const SlowCheck check =
                IsSlow(t.slow_since, by_download_rate ? t.download_rate : t.upload_rate, run.now);
            d.slow_since = check.slow_since;
            may_run = check.slow;
        }
        if (!may_run) may_run = --budget >= 0;

        const bool queued = state & kStateQueued;
        if (may_run) {
            if (queued && !(state & (kStateRunning | kStateChecking | kStatePaused))) {
                d.step = QueueStep::kActivate;
                state |= kStateRunning;
            }
        } else if (queued && (state & kStateRunning) && !(state & kStatePaused)) {
            d.step = QueueStep::kRequeue;
            state &= static_cast<uint8_t>(~kStateRunning);
        }
        if (total_budget && (state & kStateRunning)) --*total_budget;
    }
}

}  // namespace

uint32_t Ratio(uint64_t uploaded, uint64_t downloaded, uint64_t total_size) {
    const uint64_t base = downloaded != 0 ? downloaded : total_size;
    if (base == 0) return 0;
    return static_cast<uint32_t>(uploaded * 1000 / base);
}

bool BelowSeedingGoal(uint32_t ratio, uint32_t seed_time, uint32_t wanted_ratio,
                      uint32_t wanted_seed_time) {
    if (wanted_seed_time == 0) {
        if (wanted_ratio == 0) return true;
    } else if (seed_time < wanted_seed_time) {
        return true;
    }
    return wanted_ratio != 0 && ratio < wanted_ratio;
}

uint32_t DownloadKey(int32_t queue_order) {
    return ~static_cast<uint32_t>(queue_order);
}

SeedKeyResult SeedKey(const QueueTorrent& t, const QueueSettings& settings) {
    SeedKeyResult result;
    const bool running = t.state & kStateRunning;
    const uint32_t ratio = Ratio(t.uploaded, t.downloaded, t.total_size);
    int64_t r = ratio;
    if (!running) r += settings.start_hysteresis;
    // Kept within 0..0xFFFF so that the ratio part never reaches the class bits above it.
    const int64_t m = std::clamp<int64_t>(r, 0, 0xFFFF);
    result.key = static_cast<uint32_t>((0xFFFF - m) * 2 + (running ? 1 : 0));

    if (BelowSeedingGoal(ratio, t.seed_time, t.wanted_ratio, t.wanted_seed_time)) {
        result.key |= kSeedKeyBelowGoal;
        result.below_goal = true;
    } else if (t.below_goal_flag && settings.goal_upload_limit >= 0) {
        // The goal has just been reached.
        if (settings.goal_upload_limit == 0) {
            result.stop = true;
            result.key = 0;
            return result;
        }
        const uint64_t limit = uint64_t(settings.goal_upload_limit) * 1024;
        result.upload_limit = static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX));
    }
    if (t.scraped_leechers > 0 && t.connected_seeds == 0 && t.scraped_seeds == 0) {
        result.key |= kSeedKeyNoOtherSeed;
    }
    return result;
}

SlowCheck IsSlow(uint32_t slow_since, uint32_t rate, int64_t now) {
    if (rate >= kSlowRate) return {false, 0};
    if (slow_since == 0) return {false, static_cast<uint32_t>(now)};
    return {now - int64_t{slow_since} > kSlowSeconds, slow_since};
}

std::vector<QueueDecision> QueuePlan(std::span<const QueueTorrent> torrents,
                                     const QueueSettings& settings, int64_t now) {
    RunState run;
    run.torrents = torrents;
    run.states.resize(torrents.size());
    run.plan.resize(torrents.size());
    run.now = now;
    std::vector<Keyed> downloads;
    std::vector<Keyed> seeds;
    int64_t download_budget = settings.active_downloads;

    for (size_t i = 0; i < torrents.size(); ++i) {
        const QueueTorrent& t = torrents[i];
        QueueDecision& d = run.plan[i];
        run.states[i] = t.state;
        d.queue_key = t.queue_key;
        d.below_goal = t.below_goal_flag;
        // The slowness clock runs only while a run watches the torrent run (WalkList): one
        // that runs again starts from a fresh clock instead of counting as slow at once.
        d.slow_since = 0;
        const bool queued = t.state & kStateQueued;
        if (!t.finished) {
            if (queued) {
                d.queue_key = DownloadKey(t.queue_order);
                downloads.push_back({d.queue_key, i});
            }
            continue;
        }
        if (!queued) {
            const uint32_t ratio = Ratio(t.uploaded, t.downloaded, t.total_size);
            d.below_goal = BelowSeedingGoal(ratio, t.seed_time, t.wanted_ratio, t.wanted_seed_time);
            continue;
        }
        const SeedKeyResult key = SeedKey(t, settings);
        d.queue_key = key.key;
        d.below_goal = key.below_goal;
        d.upload_limit = key.upload_limit;
        if (key.stop) {
            d.step = QueueStep::kGoalStop;
            run.states[i] &= static_cast<uint8_t>(~(kStateRunning | kStateQueued));
            continue;
        }
        seeds.push_back({d.queue_key, i});
        if (key.below_goal && settings.seeds_prioritized &&
            (t.wanted_ratio != 0 || t.wanted_seed_time != 0)) {
            --download_budget;
        }
    }
    SortByKey(downloads);
    SortByKey(seeds);

    // A limit of 0 (the schedule's "Turn off") lets nothing under the queue run, slow or not.
    int64_t total_budget = settings.active_torrents;
    WalkList(run, downloads, download_budget,
             settings.ignore_slow_downloads && settings.active_downloads > 0, true, &total_budget);
    WalkList(run, seeds, total_budget, settings.ignore_slow_seeds && settings.active_torrents > 0,
             false, nullptr);
    return std::move(run.plan);
}

}  // namespace kv
