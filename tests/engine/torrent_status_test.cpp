/*
 * Tests the status a view reads for a torrent: the time left, and TorrentStatusFill across states,
 * skipped files, tracker tiers and the availability flag. TorrentEta is checked as a plain
 * function of progress, wanted and completed bytes, and download rate. The fixture adds one
 * three-file torrent and fills a TorrentStatus from it under EngineLock. Each case first sets the
 * torrent's fields, also under the lock, then checks the fields of a fresh fill.
 */
#include "engine/torrent_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

#include "engine/file_priorities.h"
#include "engine/queue_order.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

constexpr uint8_t R = kStateRunning;
constexpr uint8_t C = kStateChecking;
constexpr uint8_t E = kStateError;
constexpr uint8_t P = kStatePaused;
constexpr uint8_t Q = kStateQueued;

// The time left rounds down, as a whole second not yet gone by is not shown; "complete"
// and "unknown" are marks that a long wait never reaches.
TEST(TorrentEtaTest, WholeSecondsRoundedDown) {
    struct Case {
        const char* what;
        uint32_t progress;
        uint64_t wanted;
        uint64_t completed;
        uint32_t down_rate;
        uint32_t eta;
    };
    // Time left is (wanted - completed) / down_rate, rounded down: 1000000 / 102400 = 9.77 gives
    // 9, and 1024000 / 102400 = 10 exactly. Progress 1000 gives kEtaComplete even at rate 0, while
    // rate 0 otherwise gives kEtaUnknown. More completed than wanted gives 0, and 2^40 seconds is
    // held just below kEtaComplete.
    const Case cases[] = {
        {"complete", 1000, 2000000, 2000000, 102400, kEtaComplete},
        {"complete while nothing comes in", 1000, 0, 0, 0, kEtaComplete},
        {"nothing comes in", 500, 2000000, 1000000, 0, kEtaUnknown},
        {"9.77 s", 500, 2000000, 1000000, 102400, 9},
        {"exactly 10 s", 500, 2024000, 1000000, 102400, 10},
        {"under a second", 999, 2000000, 1999999, 102400, 0},
        {"more verified than wanted", 999, 1000, 5000, 1, 0},
        {"longer than 32 bits hold", 10, uint64_t{1} << 40, 0, 1, kEtaComplete - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TorrentEta(c.progress, c.wanted, c.completed, c.down_rate), c.eta) << c.what;
}

class TorrentStatusTest : public ::testing::Test {
  protected:
    // Pieces of 32768 over 130000 bytes in three files; a.bin alone covers piece 0.
    TorrentStatusTest() : t(h.Add(test::SmallMultiFile())) {}

    // Fills a fresh status under EngineLock at the current engine time; flags ask for extra work
    // such as availability.
    TorrentStatus Fill(uint32_t flags = 0) {
        std::lock_guard lock(EngineLock);
        TorrentStatus status;
        TorrentStatusFill(t, flags, EngineNow32(), status);
        return status;
    }

    // Marks every piece had, then renumbers the queue so the finished torrent's queue place
    // reflects it.
    void HaveAll() {
        for (uint32_t piece = 0; piece < t.piece_count; ++piece)
            (void)t.picker.MarkHad(PieceIndex(piece));
        QueueRenumber(*h.engine);
    }

    // h is declared before t, so it is constructed first and the constructor can bind t to a
    // torrent added through it.
    test::EngineHarness h;
    Torrent& t;
};

// One fill per state a torrent is seen in: the inputs of the status text, the numbers the
// views derive from them, and the seeding goal's mark.
TEST_F(TorrentStatusTest, StatesAndTheNumbersDerivedFromThem) {
    struct Case {
        const char* what;
        std::function<void(Torrent&)> set;
        uint8_t state;
        bool finished;
        uint16_t progress;
        uint32_t eta;
        uint32_t ratio;
        uint8_t below_seeding_goal;
        int32_t queue_number;
        std::string error_text;
    };
    const auto have_all = [this](Torrent&) { HaveAll(); };
    const Case cases[] = {
        {"stopped, nothing had", [](Torrent&) {}, 0, false, 0, kEtaUnknown, 0, 0, 1, ""},
        {"queued: keeps the seeding goal's mark", [](Torrent& x) { x.state = Q; }, Q, false, 0,
         kEtaUnknown, 0, 1, 1, ""},
        {"running and paused",
         [](Torrent& x) {
             // Piece 0 alone gives 32768 x 1000 / 130000 = 252 per mille; nothing comes in, so the
             // time left stays unknown.
             x.state = R | P;
             (void)x.picker.MarkHad(PieceIndex(0));
         },
         R | P, false, 252, kEtaUnknown, 0, 1, 1, ""},
        {"error",
         [](Torrent& x) {
             x.state = E;
             x.error_text = "disk full";
         },
         E, false, 0, kEtaUnknown, 0, 0, 1, "disk full"},
        {"checking", [](Torrent& x) { x.state = C | Q; }, C | Q, false, 0, kEtaUnknown, 0, 1, 1,
         ""},
        {"ratio against what was downloaded, rounded down",
         [](Torrent& x) {
             // Ratio is per mille of what was downloaded: 2000 x 1000 / 3000 = 666.67, rounded
             // down to 666.
             x.uploaded = 2000;
             x.downloaded = 3000;
         },
         0, false, 0, kEtaUnknown, 666, 0, 1, ""},
        {"seeded from complete data: ratio against the size",
         [&](Torrent& x) {
             have_all(x);
             x.state = R | Q;
             // Nothing was downloaded, so the ratio is taken against the size: 65000 x 1000 /
             // 130000 = 500.
             x.uploaded = 65000;
         },
         R | Q, true, 1000, kEtaComplete, 500, 1, -4, ""},
        {"seeding goal reached",
         [&](Torrent& x) {
             have_all(x);
             x.state = R | Q;
             // Clearing the flag is what makes below_seeding_goal 0 while the torrent still runs.
             x.job_flags &= static_cast<uint8_t>(~kJobBelowSeedingGoal);
         },
         R | Q, true, 1000, kEtaComplete, 0, 0, -4, ""},
        {"finished and stopped: the goal's mark only while it may run",
         [&](Torrent& x) { have_all(x); }, 0, true, 1000, kEtaComplete, 0, 0, -4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(EngineLock);
            // Every case starts from the same baseline: no piece had, queue renumbered, stopped,
            // below the goal, no error and no traffic. The case's setter runs last, under the same
            // lock.
            for (uint32_t piece = 0; piece < t.piece_count; ++piece)
                (void)t.picker.MarkMissing(PieceIndex(piece));
            QueueRenumber(*h.engine);
            t.state = 0;
            t.job_flags |= kJobBelowSeedingGoal;
            t.error_text.clear();
            t.uploaded = t.downloaded = 0;
            c.set(t);
        }
        const TorrentStatus s = Fill();
        EXPECT_EQ(s.serial, t.serial);
        EXPECT_EQ(s.name, "album");
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.finished, c.finished);
        EXPECT_EQ(s.progress, c.progress);
        EXPECT_EQ(s.size, 130000u);
        EXPECT_EQ(s.wanted, 130000u);
        // No connection: no rate, whatever the state.
        EXPECT_EQ(s.down_rate, 0u);
        EXPECT_EQ(s.up_rate, 0u);
        EXPECT_EQ(s.eta, c.eta);
        EXPECT_EQ(s.ratio, c.ratio);
        EXPECT_EQ(s.below_seeding_goal, c.below_seeding_goal);
        EXPECT_EQ(s.queue_number, c.queue_number);
        EXPECT_EQ(s.error_text, c.error_text);
        EXPECT_EQ(s.availability, kAvailabilityNotComputed);
    }
}

// Skipped files leave the wanted bytes, and the progress counts against those.
TEST_F(TorrentStatusTest, WantedBytesLeaveOutSkippedFiles) {
    {
        std::lock_guard lock(EngineLock);
        // Skipping a.bin takes piece 0 out of the wanted bytes before piece 1 is marked had.
        t.storage->files()[0].priority = 0;
        TorrentApplyFilePriorities(*h.engine, t, true);
        (void)t.picker.MarkHad(PieceIndex(1));
    }
    const TorrentStatus s = Fill();
    EXPECT_EQ(s.size, 130000u);
    EXPECT_EQ(s.wanted, 130000u - 32768u);
    EXPECT_EQ(s.completed, 32768u);
    // 32768 x 1000 / 97232 = 337.01, so 337.
    EXPECT_EQ(s.progress, 337u);  // 32768 of 97232, rounded
}

// The tracker shown is the first tier that works; the icon's flag is the first tier's; the
// next announce is counted for a running torrent between announces only.
TEST_F(TorrentStatusTest, TrackerStateAndNextAnnounce) {
    TorrentStatus s = Fill();
    EXPECT_TRUE(s.tracker.present);
    // A stopped torrent has no next announce.
    EXPECT_EQ(s.tracker.next_announce, std::nullopt);
    {
        std::lock_guard lock(EngineLock);
        t.state = R | Q;
        TrackerTier& tier = *t.tiers.front();
        // It announced 100 s ago with an 1800 s interval, so 1800 - 100 = 1700 s remain.
        tier.last_announce = EngineNow32() - 100;
        tier.interval = 1800;
        tier.status = "working";
    }
    s = Fill();
    EXPECT_EQ(s.tracker_failed, 0);
    EXPECT_EQ(s.tracker.text, "working");
    EXPECT_EQ(s.tracker.next_announce, 1700u);
    {
        std::lock_guard lock(EngineLock);
        t.tiers.front()->failing = 1;
        t.tiers.front()->status = "offline (timed out)";
        // 2000 s is past the 1800 s interval, and the count shows 0 rather than a negative or
        // wrapped number.
        t.tiers.front()->last_announce = EngineNow32() - 2000;
    }
    s = Fill();
    EXPECT_EQ(s.tracker_failed, 1);
    EXPECT_TRUE(s.tracker.failing);
    EXPECT_EQ(s.tracker.next_announce, 0u);  // overdue
    {
        std::lock_guard lock(EngineLock);
        t.tiers.front()->in_flight = 1;
    }
    s = Fill();
    EXPECT_TRUE(s.tracker.in_flight);
    EXPECT_EQ(s.tracker.next_announce, std::nullopt);
    {
        std::lock_guard lock(EngineLock);
        t.tiers.front()->in_flight = 0;
        // With no tiers left, no tracker is shown, yet tracker_failed still reads 1.
        t.tiers.clear();
    }
    s = Fill();
    EXPECT_FALSE(s.tracker.present);
    EXPECT_EQ(s.tracker_failed, 1);
}

// The distributed copies walk every piece: computed only when asked for.
TEST_F(TorrentStatusTest, AvailabilityOnlyWhenAskedFor) {
    EXPECT_EQ(Fill().availability, kAvailabilityNotComputed);
    // Any computed value differs from the not-computed mark.
    EXPECT_NE(Fill(kStatusWithAvailability).availability, kAvailabilityNotComputed);
}

}  // namespace
}  // namespace kv
