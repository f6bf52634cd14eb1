#include "engine/queue_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/torrent.h"

namespace kv {
namespace {

constexpr uint8_t R = kStateRunning;
constexpr uint8_t C = kStateChecking;
constexpr uint8_t D = kStateDataChecked;
constexpr uint8_t P = kStatePaused;
constexpr uint8_t Q = kStateQueued;

constexpr int64_t kNow = 1'700'000'000;
constexpr uint64_t kSize = 1'000'000;

QueueTorrent Download(int32_t order, uint8_t state, uint32_t rate = 50'000) {
    QueueTorrent q;
    q.state = state | D;
    q.queue_order = order;
    q.total_size = kSize;
    q.download_rate = rate;
    return q;
}

// A seed that downloaded all of its data, with the default goal of ratio 1.5.
QueueTorrent Seed(uint8_t state, uint32_t ratio, uint32_t rate = 50'000) {
    QueueTorrent q;
    q.state = state | D;
    q.finished = true;
    q.total_size = kSize;
    q.downloaded = kSize;
    q.uploaded = kSize * ratio / 1000;
    q.wanted_ratio = 1500;
    q.below_goal_flag = true;
    q.upload_rate = rate;
    return q;
}

// One letter per torrent: '-' nothing, 'A' activated, 'R' stopped and queued again, 'G'
// stopped at its seeding goal.
std::string Steps(const std::vector<QueueDecision>& plan) {
    std::string s;
    for (const QueueDecision& d : plan) {
        switch (d.step) {
            case QueueStep::kNone:
                s += '-';
                break;
            case QueueStep::kActivate:
                s += 'A';
                break;
            case QueueStep::kRequeue:
                s += 'R';
                break;
            case QueueStep::kGoalStop:
                s += 'G';
                break;
        }
    }
    return s;
}

// What carrying out the plan does to the views, for the next run.
void Carry(std::vector<QueueTorrent>& torrents, const std::vector<QueueDecision>& plan) {
    for (size_t i = 0; i < torrents.size(); ++i) {
        QueueTorrent& t = torrents[i];
        const QueueDecision& d = plan[i];
        t.queue_key = d.queue_key;
        t.below_goal_flag = d.below_goal;
        t.slow_since = d.slow_since;
        if (d.step == QueueStep::kActivate) {
            t.state |= R;
            t.below_goal_flag = true;
        }
        if (d.step == QueueStep::kRequeue) t.state &= static_cast<uint8_t>(~R);
        if (d.step == QueueStep::kGoalStop) t.state &= static_cast<uint8_t>(~(R | Q));
    }
}

QueueSettings Limits(int32_t active_torrents, int32_t active_downloads) {
    QueueSettings s;
    s.active_torrents = active_torrents;
    s.active_downloads = active_downloads;
    return s;
}

TEST(QueuePolicyTest, Ratio) {
    EXPECT_EQ(Ratio(1500, 1000, 99), 1500u);
    EXPECT_EQ(Ratio(2000, 3000, 99), 666u);
    EXPECT_EQ(Ratio(500, 0, 1000), 500u);  // seeded from complete data: against the size
    EXPECT_EQ(Ratio(500, 0, 0), 0u);       // nothing to divide by
    EXPECT_EQ(Ratio(0, 0, 1000), 0u);
}

TEST(QueuePolicyTest, BelowSeedingGoal) {
    struct Case {
        uint32_t ratio, seed_time, wanted_ratio, wanted_seed_time;
        bool below;
    };
    const Case cases[] = {
        {99999, 99999, 0, 0, true},       // no goal: seeds for ever
        {1499, 0, 1500, 0, true},         // ratio goal only
        {1500, 0, 1500, 0, false},        //
        {0, 3599, 0, 3600, true},         // time goal only
        {0, 3600, 0, 3600, false},        //
        {1600, 10, 1500, 3600, true},     // the time goal is still open
        {1000, 4000, 1500, 3600, true},   // the ratio goal is still open
        {1500, 3600, 1500, 3600, false},  // both reached
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BelowSeedingGoal(c.ratio, c.seed_time, c.wanted_ratio, c.wanted_seed_time),
                  c.below)
            << c.ratio << " " << c.seed_time << " " << c.wanted_ratio << " " << c.wanted_seed_time;
    }
}

TEST(QueuePolicyTest, DownloadKeyPutsTheHeadOfTheQueueFirst) {
    EXPECT_GT(DownloadKey(8), DownloadKey(10));
    EXPECT_GT(DownloadKey(10), DownloadKey(12));
    EXPECT_EQ(DownloadKey(-1), 0u);
}

TEST(QueuePolicyTest, SeedKey) {
    const QueueSettings settings;  // hysteresis 500, no goal upload limit
    auto key = [&](QueueTorrent t) { return SeedKey(t, settings).key; };
    auto reached = [](QueueTorrent t) {
        t.below_goal_flag = false;
        t.wanted_ratio = 100;
        return t;
    };

    EXPECT_EQ(key(reached(Seed(R | Q, 1000))), (0xFFFFu - 1000) * 2 + 1);
    EXPECT_EQ(key(reached(Seed(Q, 1000))), (0xFFFFu - 1500) * 2);
    EXPECT_EQ(key(reached(Seed(R | Q, 70000))), 1u);  // ratio beyond 65.535 counts as 65.535
    EXPECT_EQ(key(Seed(R | Q, 1000)), kSeedKeyBelowGoal | ((0xFFFFu - 1000) * 2 + 1));

    // A stopped seed must be half a ratio behind a running one to displace it.
    EXPECT_GT(key(reached(Seed(R | Q, 1000))), key(reached(Seed(Q, 700))));
    EXPECT_LT(key(reached(Seed(R | Q, 1000))), key(reached(Seed(Q, 400))));

    // A swarm with leechers and no other seed.
    QueueTorrent lonely = reached(Seed(R | Q, 1000));
    lonely.scraped_leechers = 4;
    EXPECT_EQ(key(lonely), kSeedKeyNoOtherSeed | ((0xFFFFu - 1000) * 2 + 1));
    QueueTorrent seen = lonely;
    seen.connected_seeds = 1;
    EXPECT_EQ(key(seen) & kSeedKeyNoOtherSeed, 0u);
    seen = lonely;
    seen.scraped_seeds = 1;
    EXPECT_EQ(key(seen) & kSeedKeyNoOtherSeed, 0u);

    // Every seed below its goal ranks above every seed past it.
    EXPECT_GT(key(Seed(Q, 1400)), key(lonely));

    // A negative hysteresis must not push a stopped seed's ratio part into the class bits.
    QueueSettings eager;
    eager.start_hysteresis = -2000;
    EXPECT_EQ(SeedKey(reached(Seed(Q, 1000)), eager).key, 0xFFFFu * 2);
}

TEST(QueuePolicyTest, SeedKeyActsOnceWhenTheGoalIsReached) {
    const QueueTorrent at_goal = Seed(R | Q, 1500);
    QueueSettings settings;

    SeedKeyResult r = SeedKey(at_goal, settings);  // no goal upload limit configured
    EXPECT_FALSE(r.below_goal);
    EXPECT_FALSE(r.stop);
    EXPECT_FALSE(r.upload_limit.has_value());

    settings.goal_upload_limit = 0;
    r = SeedKey(at_goal, settings);
    EXPECT_TRUE(r.stop);
    EXPECT_EQ(r.key, 0u);

    settings.goal_upload_limit = 5;
    r = SeedKey(at_goal, settings);
    EXPECT_FALSE(r.stop);
    EXPECT_EQ(r.upload_limit, 5120u);

    // Once the flag is clear the goal has been dealt with.
    QueueTorrent dealt_with = at_goal;
    dealt_with.below_goal_flag = false;
    settings.goal_upload_limit = 0;
    r = SeedKey(dealt_with, settings);
    EXPECT_FALSE(r.stop);
    EXPECT_FALSE(r.upload_limit.has_value());

    // The seed-time goal works the same way.
    QueueTorrent timed = Seed(R | Q, 0);
    timed.wanted_ratio = 0;
    timed.wanted_seed_time = 3600;
    timed.seed_time = 3599;
    EXPECT_TRUE(SeedKey(timed, settings).below_goal);
    timed.seed_time = 3600;
    EXPECT_TRUE(SeedKey(timed, settings).stop);
}

TEST(QueuePolicyTest, IsSlow) {
    struct Case {
        uint32_t slow_since, rate;
        int64_t now;
        bool slow;
        uint32_t next_since;
    };
    const Case cases[] = {
        {0, 1000, kNow, false, 0},
        {uint32_t(kNow - 500), 1000, kNow, false, 0},  // fast again: the clock stops
        {0, 999, kNow, false, uint32_t(kNow)},         // the clock starts
        {uint32_t(kNow - 120), 999, kNow, false, uint32_t(kNow - 120)},
        {uint32_t(kNow - 121), 0, kNow, true, uint32_t(kNow - 121)},
    };
    for (const Case& c : cases) {
        const SlowCheck check = IsSlow(c.slow_since, c.rate, c.now);
        EXPECT_EQ(check.slow, c.slow) << c.slow_since << " " << c.rate;
        EXPECT_EQ(check.slow_since, c.next_since) << c.slow_since << " " << c.rate;
    }
}

TEST(QueuePlanTest, DownloadsRunInQueueOrderAndAFinishedOneMakesRoom) {
    std::vector<QueueTorrent> torrents = {Download(12, Q), Download(8, Q), Download(10, Q)};
    const QueueSettings settings = Limits(8, 2);
    std::vector<QueueDecision> plan = QueuePlan(torrents, settings, kNow);
    EXPECT_EQ(Steps(plan), "-AA");
    Carry(torrents, plan);

    // The head of the queue finishes and is a seed now.
    torrents[1].finished = true;
    torrents[1].queue_order = -1;
    plan = QueuePlan(torrents, settings, kNow + 10);
    EXPECT_EQ(Steps(plan), "A--");
    EXPECT_TRUE(plan[1].below_goal);
    EXPECT_NE(plan[1].queue_key & kSeedKeyBelowGoal, 0u);
}

TEST(QueuePlanTest, DownloadsBeyondTheLimitStopAndStayQueued) {
    const std::vector<QueueTorrent> torrents = {
        Download(8, R | Q),  Download(10, R | Q | P),  // paused: keeps running paused
        Download(12, R | Q), Download(14, C | Q),      // checking: waits for its check
        Download(16, R),                               // forced
    };
    EXPECT_EQ(Steps(QueuePlan(torrents, Limits(8, 1), kNow)), "--R--");

    const std::vector<QueueTorrent> checking_first = {Download(8, C | Q), Download(10, Q)};
    EXPECT_EQ(Steps(QueuePlan(checking_first, Limits(8, 1), kNow)), "--");
}

TEST(QueuePlanTest, ASlowDownloadStopsCountingAfterTwoMinutes) {
    std::vector<QueueTorrent> torrents = {Download(8, R | Q, 999), Download(10, Q)};
    QueueSettings settings = Limits(8, 1);
    const std::pair<int64_t, std::string> runs[] = {
        {kNow, "--"},        // the slowness clock starts
        {kNow + 120, "--"},  // two minutes are not more than two minutes
        {kNow + 121, "-A"},  // slow: one more download runs
        {kNow + 131, "--"},  // and the slow one keeps running
    };
    for (const auto& [now, steps] : runs) {
        const std::vector<QueueDecision> plan = QueuePlan(torrents, settings, now);
        EXPECT_EQ(Steps(plan), steps) << now - kNow;
        Carry(torrents, plan);
    }

    std::vector<QueueTorrent> counted = {Download(8, R | Q, 999), Download(10, Q)};
    counted[0].slow_since = uint32_t(kNow - 500);
    settings.ignore_slow_downloads = false;
    EXPECT_EQ(Steps(QueuePlan(counted, settings, kNow)), "--");
}

TEST(QueuePlanTest, ATorrentThatRunsAgainGetsAFreshSlownessClock) {
    // Slow long ago, then stopped by the queue; now it is started again.
    std::vector<QueueTorrent> torrents = {Download(8, Q, 0), Download(10, Q)};
    torrents[0].slow_since = uint32_t(kNow - 1000);
    const QueueSettings settings = Limits(8, 1);
    std::vector<QueueDecision> plan = QueuePlan(torrents, settings, kNow);
    EXPECT_EQ(Steps(plan), "A-");
    EXPECT_EQ(plan[0].slow_since, 0u);
    Carry(torrents, plan);
    // Ten seconds later it has no peers yet, but it has not been slow for two minutes.
    plan = QueuePlan(torrents, settings, kNow + 10);
    EXPECT_EQ(Steps(plan), "--");
    EXPECT_EQ(plan[0].slow_since, uint32_t(kNow + 10));
}

TEST(QueuePlanTest, SeedsShareWhatTheDownloadsLeaveInSeedKeyOrder) {
    QueueTorrent past_running = Seed(R | Q, 2000);
    past_running.below_goal_flag = false;
    QueueTorrent past_stopped = Seed(Q, 1600);
    past_stopped.below_goal_flag = false;
    const std::vector<QueueTorrent> torrents = {
        Download(8, R | Q), Seed(Q, 100),  // below its goal, stopped
        past_running,
        past_stopped,       // 1.6 + 0.5 hysteresis ranks behind the running 2.0
        Seed(R | Q, 1400),  // below its goal, running
    };
    EXPECT_EQ(Steps(QueuePlan(torrents, Limits(3, 5), kNow)), "-AR--");
}

TEST(QueuePlanTest, SeedAtItsGoal) {
    QueueSettings settings = Limits(1, 5);
    settings.goal_upload_limit = 0;
    // Stopped and out of the queue, so the next seed gets the slot.
    const std::vector<QueueTorrent> torrents = {Seed(R | Q, 1500), Seed(Q, 200)};
    std::vector<QueueDecision> plan = QueuePlan(torrents, settings, kNow);
    EXPECT_EQ(Steps(plan), "GA");
    EXPECT_EQ(plan[0].queue_key, 0u);
    EXPECT_FALSE(plan[0].below_goal);

    // With a limit of 5 kB/s it keeps seeding, limited, and ranks behind the seed still
    // below its goal.
    settings.goal_upload_limit = 5;
    plan = QueuePlan(torrents, settings, kNow);
    EXPECT_EQ(Steps(plan), "RA");
    EXPECT_EQ(plan[0].upload_limit, 5120u);
    settings.active_torrents = 2;
    plan = QueuePlan(torrents, settings, kNow);
    EXPECT_EQ(Steps(plan), "-A");
    EXPECT_EQ(plan[0].upload_limit, 5120u);
    EXPECT_FALSE(plan[0].below_goal);
}

TEST(QueuePlanTest, PrioritizedSeedsBelowASetGoalTakeDownloadSlots) {
    std::vector<QueueTorrent> torrents = {Seed(R | Q, 100), Seed(R | Q, 200)};
    for (int32_t order = 8; order <= 16; order += 2)
        torrents.push_back(Download(order, Q));
    QueueSettings settings = Limits(20, 5);
    settings.seeds_prioritized = true;
    EXPECT_EQ(Steps(QueuePlan(torrents, settings, kNow)), "--AAA--");

    // Seeds without any goal take none.
    torrents[0].wanted_ratio = 0;
    torrents[1].wanted_ratio = 0;
    EXPECT_EQ(Steps(QueuePlan(torrents, settings, kNow)), "--AAAAA");
}

TEST(QueuePlanTest, TurnedOffStopsEveryQueuedTorrentButNoForcedOne) {
    QueueTorrent slow = Download(8, R | Q, 0);
    slow.slow_since = uint32_t(kNow - 500);
    QueueTorrent slow_seed = Seed(R | Q, 100, 0);
    slow_seed.slow_since = uint32_t(kNow - 500);
    QueueTorrent forced_past_goal = Seed(R, 3000);
    const std::vector<QueueTorrent> torrents = {
        slow, Download(10, R | Q), Seed(R | Q, 100), slow_seed, Download(12, R), forced_past_goal,
    };
    QueueSettings settings = Limits(0, 0);  // what the schedule's "Turn off" applies
    settings.goal_upload_limit = 0;
    const std::vector<QueueDecision> plan = QueuePlan(torrents, settings, kNow);
    EXPECT_EQ(Steps(plan), "RRRR--");
    // The forced seed only has its goal flag brought up to date, for display.
    EXPECT_FALSE(plan[5].below_goal);
}

}  // namespace
}  // namespace kv
