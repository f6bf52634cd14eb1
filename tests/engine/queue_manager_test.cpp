/*
 * Drives the queue manager through the engine harness and checks the state bits each torrent ends
 * up with. Settings reach the engine by applying them, with a schedule mode, into the harness's
 * engine config; torrents are then started and the queue is run by harness seconds or direct
 * QueueRun calls. Torrent fields are read and written under EngineLock because the engine owns
 * them. Covers the download limit, the "Turn off" schedule, seeds not taking download slots, and
 * what happens once a seed reaches its ratio goal.
 */
#include "engine/queue_manager.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/torrent_state.h"
#include "settings/net_config.h"
#include "settings/settings.h"
#include "settings/settings_apply.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

using test::EngineHarness;

// Short aliases so expected states read as bit combinations such as R | D | Q.
constexpr uint8_t R = kStateRunning;
constexpr uint8_t D = kStateDataChecked;
constexpr uint8_t Q = kStateQueued;

TEST(QueueManagerTest, StartsQueuedTorrentsWithinTheLimitsAndFollowsTheSchedule) {
    EngineHarness h;
    Settings settings;
    settings.max_active_torrent = 8;
    // One download slot, so only the head of the queue may run while there is still room among the
    // eight active torrents.
    settings.max_active_downloads = 1;
    settings.ul_slots_per_torrent = 4;
    NetConfig net;
    (void)SettingsApplyTo(settings, kScheduleFullSpeed, net, h.engine_config);

    // No data on disk yet: nothing to check, so all three are ready to run.
    Torrent& first = h.Add(test::SmallMultiFile());
    Torrent& second = h.Add(test::SmallMultiFile());
    Torrent& forced = h.Add(test::SmallMultiFile());
    {
        std::lock_guard lock(EngineLock);
        TorrentStart(*h.engine, first);
        TorrentStart(*h.engine, second);
        // A force start leaves the torrent outside the queue, so it runs without the Q bit and is
        // not limited by the download slot.
        TorrentForceStart(*h.engine, forced);
    }
    h.Second();  // kicked: acts at once
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(first.state, R | D | Q);
        // The second torrent is queued but stays stopped: the single download slot went to the
        // first one, which was started earlier.
        EXPECT_EQ(second.state, D | Q);
        EXPECT_EQ(forced.state, R | D);
    }

    // "Turn off": at the next run, the tenth second after the last one, every queued
    // torrent stops and stays queued.
    (void)SettingsApplyTo(settings, kScheduleTurnOff, net, h.engine_config);
    // Nine seconds pass without a queue run, so the schedule change has no effect yet, as the
    // check just below confirms.
    for (int second = 1; second < 10; ++second)
        h.Second();
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(first.state, R | D | Q);
    }
    h.Second();
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(first.state, D | Q);
        EXPECT_EQ(second.state, D | Q);
        EXPECT_EQ(forced.state, R | D);
    }

    // Full speed again: the head of the queue runs again at the next run.
    (void)SettingsApplyTo(settings, kScheduleFullSpeed, net, h.engine_config);
    h.QueueRuns(1);
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(first.state, R | D | Q);
    EXPECT_EQ(second.state, D | Q);
    EXPECT_EQ(forced.state, R | D);
}

TEST(QueueManagerTest, ASeedTakesNoDownloadSlot) {
    EngineHarness h;
    h.engine_config.max_active_downloads = 1;
    const test::TorrentFixture seed_data = test::SmallMultiFile();
    seed_data.WriteAllFiles(h.data_dir());
    Torrent& seed = h.Add(seed_data, /*already_complete=*/true);
    Torrent& download = h.Add(test::SmallSingleFile());
    std::lock_guard lock(EngineLock);
    TorrentStart(*h.engine, seed);
    TorrentStart(*h.engine, download);
    QueueRun(*h.engine, EngineNow());
    EXPECT_EQ(seed.state, R | D | Q);
    EXPECT_EQ(download.state, R | D | Q);
    // A download's queue key comes from its queue order alone.
    EXPECT_EQ(download.queue_key, DownloadKey(download));
    EXPECT_NE(seed.queue_key & 0x40000, 0u);  // below its goal
}

TEST(QueueManagerTest, SeedAtItsGoalIsStoppedOrLimited) {
    struct Case {
        const char* name;
        int32_t goal_upload_limit;
        uint8_t state;
        uint32_t upload_limit;
    };
    const Case cases[] = {
        {"no goal limit: seeds on", -1, R | D | Q, 0},
        {"limit 0: stopped and out of the queue", 0, D, 0},
        {"limit 5: seeds on at 5 kB/s", 5, R | D | Q, 5120},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        const test::TorrentFixture fixture = test::SmallMultiFile();
        fixture.WriteAllFiles(h.data_dir());
        Torrent& t = h.Add(fixture, /*already_complete=*/true);
        std::lock_guard lock(EngineLock);
        TorrentStart(*h.engine, t);
        QueueRun(*h.engine, EngineNow());
        ASSERT_EQ(t.state, R | D | Q) << c.name;
        EXPECT_TRUE(t.job_flags & kJobBelowSeedingGoal) << c.name;
        // The default goal is 1500, a ratio of 1.5 in thousandths.
        EXPECT_EQ(t.wanted_ratio, 1500u) << c.name;

        // 150 % of a torrent seeded from complete data.
        t.uploaded = TorrentTotalSize(t) * 3 / 2;
        EXPECT_EQ(Ratio(t), 1500u) << c.name;
        EXPECT_FALSE(BelowSeedingGoal(t)) << c.name;
        h.engine_config.goal_upload_limit = c.goal_upload_limit;
        QueueRun(*h.engine, EngineNow());
        EXPECT_EQ(t.state, c.state) << c.name;
        EXPECT_EQ(t.rate_limiter.upload_limit, c.upload_limit) << c.name;
        // The flag is cleared in every case, so the goal is acted on only once.
        EXPECT_FALSE(t.job_flags & kJobBelowSeedingGoal) << c.name;
    }
}

TEST(QueueManagerTest, StoppedSeedShowsWhetherItIsBelowItsGoal) {
    EngineHarness h;
    const test::TorrentFixture fixture = test::SmallMultiFile();
    Torrent& t = h.Add(fixture, /*already_complete=*/true);
    std::lock_guard lock(EngineLock);
    // Twice the size gives a ratio of 2000, past the 1500 goal; the torrent was never started, so
    // the run updates only its flag and does not start it.
    t.uploaded = TorrentTotalSize(t) * 2;
    QueueRun(*h.engine, EngineNow());
    EXPECT_FALSE(t.job_flags & kJobBelowSeedingGoal);
    EXPECT_EQ(t.state & (R | Q), 0);
}

}  // namespace
}  // namespace kv
