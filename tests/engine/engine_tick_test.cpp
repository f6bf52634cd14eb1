/*
 * Tests the engine's periodic work through EngineHarness: Second advances one engine second and
 * Pass runs one engine pass. The queue manager runs every ten seconds or after a QueueKick, minute
 * work runs every sixty seconds, each second records the global rates in the speed history, and
 * paused torrents keep counting time. The shutdown cases show EngineShutdownStep returning a bit
 * mask of what it still waits for (trackers, disk work, removed torrents) and returning 0 once
 * nothing is left.
 */
#include "engine/engine_tick.h"

#include <gtest/gtest.h>

#include "engine/engine_shutdown.h"
#include "engine/recheck.h"
#include "engine/torrent_state.h"
#include "net/bandwidth.h"
#include "tests/support/engine_harness.h"
#include "util/speed_history.h"

namespace kv {
namespace {

using test::EngineHarness;

// With the disk thread held back, each minute's file flush of a Running torrent stays
// pending, so the pending count is the number of times the minute work ran.
TEST(EngineTickTest, MinuteWorkRunsOncePerSixtySecondsBesideTheQueueManager) {
    // Without the disk thread nothing completes, so each flush request stays counted in
    // pending_requests.
    EngineHarness h(/*start_disk=*/false);
    h.engine_config.diskio_flush_files = 1;
    Torrent& t = h.Add(test::SmallMultiFile());
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        ASSERT_TRUE(t.state & kStateRunning);
    }
    // Each second is followed by three passes, so work that is due runs before the counters are
    // read.
    for (int second = 1; second <= 180; ++second) {
        h.Second();
        for (int pass = 0; pass < 3; ++pass)
            h.Pass();
        std::lock_guard lock(EngineLock);
        // Pending flushes grow by one every sixty seconds: 0 at 59 s, 1 at 60 s, 3 at 180 s. Queue
        // manager runs grow by one every ten seconds: 18 at 180 s.
        ASSERT_EQ(t.storage->pending_requests.load(), static_cast<uint32_t>(second / 60)) << second;
        ASSERT_EQ(h.engine->queue.runs, static_cast<uint64_t>(second / 10)) << second;
    }
    std::lock_guard lock(EngineLock);
    // Runtime counts every second while running. Seed time does not grow here, unlike the paused
    // torrent below whose data is written.
    EXPECT_EQ(t.runtime, 180u);
    EXPECT_EQ(t.seed_time, 0u);
}

TEST(EngineTickTest, QueueKickMakesTheQueueManagerActAtTheNextPass) {
    EngineHarness h;
    h.Second();
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(h.engine->queue.runs, 0u);
        QueueKick(*h.engine);
    }
    // The kicked run happens at this pass, not at the next ten-second mark.
    h.Pass();
    EXPECT_EQ(h.engine->queue.runs, 1u);
    // The kicked run restarts the ten seconds.
    for (int second = 1; second < 10; ++second)
        h.Second();
    // Nine seconds after the kicked run, the queue manager has not run again.
    EXPECT_EQ(h.engine->queue.runs, 1u);
    h.Second();
    // The tenth second after the kick brings the next timed run.
    EXPECT_EQ(h.engine->queue.runs, 2u);
}

// Each engine second hands the global averages to the Speed graph; other passes add nothing.
TEST(EngineTickTest, EachSecondRecordsTheGlobalRatesInTheSpeedHistory) {
    EngineHarness h;
    SpeedHistory& history = GlobalSpeedHistory();
    // Empties whatever earlier tests recorded, so the samples read below come only from these
    // three seconds.
    history.Drain();
    for (uint32_t second = 1; second <= 3; ++second) {
        {
            std::lock_guard lock(EngineLock);
            // The averages are shared engine state, so they are set under EngineLock before the
            // second that samples them.
            g_bandwidth.upload_average = 1000 * second;
            g_bandwidth.download_average = 7000 * second;
        }
        h.Second();
        h.Pass();
        h.Pass();
    }
    history.Drain();
    for (uint32_t second = 1; second <= 3; ++second) {
        // The newest sample sits at kSamples - 1. Second 3 lands there, second 2 at kSamples - 2
        // and second 1 at kSamples - 3.
        const int slot = SpeedHistory::kSamples - 4 + static_cast<int>(second);
        EXPECT_EQ(history.Upload(slot), 1000 * second) << second;
        EXPECT_EQ(history.Download(slot), 7000 * second) << second;
    }
    std::lock_guard lock(EngineLock);
    // Reset so later tests do not record these rates.
    g_bandwidth.upload_average = 0;
    g_bandwidth.download_average = 0;
}

// The fixture's data is written and the torrent added complete, so seeding time counts alongside
// runtime while paused.
TEST(EngineTickTest, PausedTorrentKeepsItsChokeCountersButCountsRuntime) {
    EngineHarness h;
    const test::TorrentFixture fixture = test::SmallMultiFile();
    fixture.WriteAllFiles(h.data_dir());
    Torrent& t = h.Add(fixture, true);
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        TorrentPause(*h.engine, t);
    }
    for (int i = 0; i < 5; ++i)
        h.Second();
    std::lock_guard lock(EngineLock);
    // The choke counter does not advance while paused, though five seconds pass.
    EXPECT_EQ(t.choke_counter, 0);
    EXPECT_EQ(t.runtime, 5u);
    EXPECT_EQ(t.seed_time, 5u);
    TorrentUnpause(*h.engine, t);
    // Unpausing clears only the paused flag and leaves running and data-checked.
    EXPECT_EQ(t.state, kStateRunning | kStateDataChecked);
}

// Start and Force Start on a paused torrent that still runs bring its peers back as Resume
// does, not only at the next choke round.
TEST(EngineTickTest, StartingAPausedTorrentResumesItsPeersAtOnce) {
    EngineHarness h;
    const test::TorrentFixture fixture = test::SmallMultiFile();
    fixture.WriteAllFiles(h.data_dir());
    Torrent& t = h.Add(fixture, true);
    std::lock_guard lock(EngineLock);
    TorrentForceStart(*h.engine, t);
    for (const bool forced : {false, true}) {
        TorrentPause(*h.engine, t);
        (void)t.picker.TakeInterestDirty();
        if (forced) {
            TorrentForceStart(*h.engine, t);
        } else {
            TorrentStart(*h.engine, t);
        }
        // Both Start and Force Start clear the paused flag.
        EXPECT_FALSE(t.state & kStatePaused) << forced;
        EXPECT_TRUE(t.picker.TakeInterestDirty()) << forced;
    }
}

TEST(EngineShutdownTest, NothingToWaitForEndsAtOnce) {
    EngineHarness h;
    // With no tracker, disk work or removed torrent outstanding, the first step returns an empty
    // mask and still marks the engine as shutting down.
    EXPECT_EQ(EngineShutdownStep(*h.engine), 0u);
    EXPECT_TRUE(h.engine->shutting_down.load());
}

TEST(EngineShutdownTest, ReportsTrackersDiskAndRemovedTorrentsUntilTheyAreDone) {
    EngineHarness h(/*start_disk=*/false);
    test::TorrentFixture fixture = test::SmallMultiFile();
    // The fixture's one tracker tier is given a loopback announce URL, so the torrent has a tier
    // to report.
    fixture.tiers = {{"http://127.0.0.1:1/announce"}};
    Torrent& listed = h.Add(fixture);
    Torrent& removed = h.Add(test::SmallMultiFile(1));
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, listed);
        listed.tiers[0]->last_event = TrackerEvent::kStarted;
        listed.tiers[0]->in_flight = 1;  // a tracker that never answers
        TorrentForceStart(*h.engine, removed);
        // With the disk thread not started, the removed torrent stays in engine->removed until
        // disk work runs.
        TorrentRemove(*h.engine, removed, 0);  // its Close stays pending
    }
    // All three waits are reported at once.
    EXPECT_EQ(EngineShutdownStep(*h.engine), kShutdownTrackers | kShutdownDisk | kShutdownRemoved);
    const uint32_t runtime = listed.runtime;
    for (int i = 0; i < 5; ++i)
        h.Second();
    // No torrent tick runs while shutting down, so runtime does not move.
    EXPECT_EQ(listed.runtime, runtime);  // no torrent tick while shutting down
    h.StartDisk();
    // Once the disk thread runs, the pending Close completes and the removed list empties.
    ASSERT_TRUE(h.WaitFor([&] { return h.engine->removed.empty(); }));
    // Only the tracker wait is left: its announce is still in flight.
    EXPECT_EQ(EngineShutdownStep(*h.engine), kShutdownTrackers);
    {
        std::lock_guard lock(EngineLock);
        listed.tiers[0]->in_flight = 0;
    }
    EXPECT_EQ(EngineShutdownStep(*h.engine), kShutdownTrackers);  // stopped is sent now
    // After the stop announce is handled, nothing remains.
    EXPECT_EQ(EngineShutdownStep(*h.engine), 0u);
}

TEST(EngineShutdownTest, ShutdownEndsRechecks) {
    EngineHarness h;
    const test::TorrentFixture fixture = test::SmallMultiFile();
    fixture.WriteAllFiles(h.data_dir());
    Torrent& t = h.Add(fixture);
    {
        std::lock_guard lock(EngineLock);
        TorrentRecheck(*h.engine, t);
    }
    (void)EngineShutdownStep(*h.engine);
    // The shutdown step clears the checking state at once, without waiting for the checks already
    // started.
    EXPECT_FALSE(t.state & kStateChecking);
    // Checks already handed to the disk must still drain before recheck_running and
    // checks_in_flight reach zero.
    ASSERT_TRUE(h.WaitFor([&] { return !h.engine->recheck_running && t.checks_in_flight == 0; }));
    // The step reports nothing left once those checks have ended.
    EXPECT_TRUE(h.WaitFor([&] { return EngineShutdownStep(*h.engine) == 0; }));
}

}  // namespace
}  // namespace kv
