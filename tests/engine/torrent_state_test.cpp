/*
 * Tests how the state functions change a torrent's state bits, with a table run once per
 * transition. Separate tests cover error codes, rechecks, the first tracker event, what activation
 * records, pausing every torrent, and the progress figure. Each test adds fixtures through an
 * EngineHarness and works under EngineLock. The table test sets a starting state by hand and calls
 * one action, then compares the state, whether the queue manager was kicked and, for a new error,
 * its text and event. The progress tests mark pieces had or missing in the picker directly and
 * check the per-mille result against sums over the fixture's 130000 bytes.
 */
#include "engine/torrent_state.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/file_priorities.h"
#include "engine/tracker_client.h"
#include "tests/net/log_lines.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

// One-letter names for the state bits keep the transition table readable.
constexpr uint8_t R = kStateRunning;
constexpr uint8_t C = kStateChecking;
constexpr uint8_t S = kStateStartAfterCheck;
constexpr uint8_t D = kStateDataChecked;
constexpr uint8_t E = kStateError;
constexpr uint8_t P = kStatePaused;
constexpr uint8_t Q = kStateQueued;

enum class Action { kStart, kForceStart, kStop, kPause, kUnpause, kActivate };

struct TransitionCase {
    const char* name;
    uint8_t before;
    Action action;
    // Whether the fixture's files are written before adding; without them, a start finds the files
    // gone.
    bool files_on_disk;
    uint8_t after;
    // Whether the action sets engine.queue.kick.
    bool queue_kicked;
};

// A start puts a torrent in the queue rather than running it, and clears Error and Paused, while a
// force start skips the queue. Any start on a torrent whose files are gone sets Error, keeps
// DataChecked and begins no recheck.
const TransitionCase kTransitions[] = {
    {"StartOnCheckingClearsStartAfterCheck", C | S, Action::kStart, true, C | Q, true},
    {"StartWithCheckedDataQueues", D, Action::kStart, true, Q | D, true},
    {"StartClearsErrorAndPaused", E | P | D, Action::kStart, true, Q | D, true},
    {"StartWithFilesDeletedIsAnErrorWithoutRecheck", D, Action::kStart, false, E | D, false},
    {"ForceStartOnQueuedRunningOnlyRemovesQueued", R | Q | D, Action::kForceStart, true, R | D,
     true},
    {"ForceStartOnPausedRunningUnpauses", R | P | D, Action::kForceStart, true, R | D, false},
    {"ForceStartOnCheckingStartsAfterTheCheck", C, Action::kForceStart, true, C | S, false},
    {"ForceStartWithCheckedDataRuns", E | D, Action::kForceStart, true, R | D, false},
    {"ForceStartWithFilesDeletedIsAnError", D, Action::kForceStart, false, E | D, false},
    {"PauseRunning", R | D, Action::kPause, true, R | P | D, false},
    {"PauseQueued", Q | D, Action::kPause, true, Q | P | D, false},
    {"PauseStoppedDoesNothing", D, Action::kPause, true, D, false},
    {"UnpauseRunning", R | P | D, Action::kUnpause, true, R | D, false},
    {"StopKeepsOnlyDataCheckedAndError", R | Q | P | D | E, Action::kStop, true, D | E, false},
    {"StopChecking", C | S | Q, Action::kStop, true, 0, false},
    {"ActivateKeepsOnlyQueued", Q | P | E | D, Action::kActivate, true, R | D | Q, false},
};

class TransitionTest : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(TransitionTest, MovesBetweenStates) {
    const TransitionCase& c = GetParam();
    test::EngineHarness h;
    const test::TorrentFixture fixture = test::SmallMultiFile();
    // Added as complete, so DataChecked is set whether or not the files were written; only the
    // starts then find them missing.
    if (c.files_on_disk) fixture.WriteAllFiles(h.data_dir());
    Torrent& t = h.Add(fixture, /*already_complete=*/true);
    // Waits until the torrent is idle before its state is overwritten by hand.
    ASSERT_TRUE(h.WaitIdle(t));

    std::lock_guard lock(EngineLock);
    Engine& engine = *h.engine;
    t.state = c.before;
    // Cleared so only the action under test can set it.
    engine.queue.kick = false;
    switch (c.action) {
        case Action::kStart:
            TorrentStart(engine, t);
            break;
        case Action::kForceStart:
            TorrentForceStart(engine, t);
            break;
        case Action::kStop:
            TorrentStop(engine, t);
            break;
        case Action::kPause:
            TorrentPause(engine, t);
            break;
        case Action::kUnpause:
            TorrentUnpause(engine, t);
            break;
        case Action::kActivate:
            TorrentActivate(engine, t);
            break;
    }
    EXPECT_EQ(t.state, c.after) << "state 0x" << std::hex << int{t.state};
    EXPECT_EQ(engine.queue.kick, c.queue_kicked);
    // None of these begins a recheck.
    EXPECT_EQ(t.check_position, 0u);
    // Only a row that newly sets Error is checked for its text and for a single kError event.
    if ((c.after & E) && !(c.before & E)) {
        // The text names the first file that is gone.
        EXPECT_EQ(t.error_text,
                  std::string(kFilesMissingText) + " Missing: " + t.storage->FullPath(0));
        const std::vector<EngineEvent> events = engine.events.Drain();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], (EngineEvent{EngineEventKind::kError, t.serial}));
    }
}

INSTANTIATE_TEST_SUITE_P(Torrent, TransitionTest, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TorrentStateTest, ErrorCodeThirteenClearsDataCheckedOthersKeepIt) {
    test::EngineHarness h;
    Torrent& t = h.Add(test::SmallMultiFile(), true);
    std::lock_guard lock(EngineLock);
    // One code drops DataChecked and one keeps it: the state after is Error alone for
    // kErrInvalidData and Error with DataChecked for kErrAccessDenied.
    for (const ErrorCode code : {kErrAccessDenied, kErrInvalidData}) {
        // The status keeps only the latest error; the log keeps each.
        const std::string line = TorrentName(t) + ": Error: " + ErrorText(code);
        // Counts the matching log lines before the call, so each code must add exactly one.
        const int logged = test::LogLinesEndingWith(line);
        t.state = R | D;
        TorrentSetErrorCode(*h.engine, t, code);
        EXPECT_EQ(t.error_text, ErrorText(code));
        EXPECT_EQ(t.state, code == kErrInvalidData ? E : E | D) << code;
        EXPECT_EQ(test::LogLinesEndingWith(line), logged + 1) << code;
    }
    // Each call queues one event, two in all.
    EXPECT_EQ(h.engine->events.Drain().size(), 2u);
}

TEST(TorrentStateTest, StartWithoutCheckedDataRechecksUnderTheQueue) {
    test::EngineHarness h;
    const test::TorrentFixture fixture = test::SmallMultiFile();
    fixture.WriteAllFiles(h.data_dir());
    Torrent& t = h.Add(fixture);  // files exist: not DataChecked
    ASSERT_EQ(t.state, 0);
    {
        std::lock_guard lock(EngineLock);
        TorrentStart(*h.engine, t);
        // Without checked data, a start queues a recheck: Checking and Queued, with the queue
        // kicked.
        EXPECT_EQ(t.state, C | Q);
        EXPECT_TRUE(h.engine->queue.kick);
    }
    // Waits for the check to finish on the disk thread.
    ASSERT_TRUE(h.WaitFor([&] { return !(t.state & C); }));
    // The end of the check kicks the queue manager, which starts it in the same pass.
    EXPECT_EQ(t.state, Q | D | R);
    // Every piece of the written files is verified as had.
    EXPECT_EQ(t.picker.pieces_had(), fixture.PieceCount());
}

struct TrackerModeCase {
    const char* name;
    bool complete;
    uint8_t mode_before;
    TrackerEvent first_event;
};

// A seeding torrent reports started again; one that completed while stopped reports
// completed first.
TEST(TorrentStateTest, ActivateDecidesTheFirstTrackerEvent) {
    // Only a complete torrent whose tracker_mode was 1 reports completed first; every other row
    // reports started.
    const TrackerModeCase cases[] = {
        {"seed that reported completed before", true, 3, TrackerEvent::kStarted},
        {"completed while stopped", true, 1, TrackerEvent::kCompleted},
        {"seed that never reported", true, 0, TrackerEvent::kStarted},
        {"download that reported started", false, 1, TrackerEvent::kStarted},
        {"download that reported everything", false, 3, TrackerEvent::kStarted},
    };
    test::EngineHarness h;
    Torrent& done = h.Add(test::SmallMultiFile(), true);
    Torrent& fresh = h.Add(test::SmallMultiFile(1));
    std::lock_guard lock(EngineLock);
    for (const TrackerModeCase& c : cases) {
        // Each case reuses one of two torrents, set back to DataChecked with its mode before
        // activating.
        Torrent& t = c.complete ? done : fresh;
        t.state = D;
        t.tracker_mode = c.mode_before;
        TorrentActivate(*h.engine, t);
        EXPECT_EQ(AnnounceEvent(t), c.first_event) << c.name;
        // Stopping switches the next announce to stopped and leaves the torrent stopped for the
        // next case.
        TorrentStop(*h.engine, t);
        EXPECT_EQ(AnnounceEvent(t), TrackerEvent::kStopped) << c.name;
    }
}

TEST(TorrentStateTest, ActivateRecordsTheStartAndLeavesEndGame) {
    test::EngineHarness h;
    Torrent& t = h.Add(test::SmallMultiFile());
    std::lock_guard lock(EngineLock);
    // Fields that activation must copy or reset are given values other than their results first.
    t.uploaded = 500;
    t.downloaded = 700;
    t.choke_counter = 9;
    t.job_flags = 0;
    t.upload_slots = 0;
    TorrentActivate(*h.engine, t);
    EXPECT_GT(t.upload_slots, 0);  // interested peers need not wait for the first round
    // The start time is now, and uploaded and downloaded are copied as this run's baseline.
    EXPECT_EQ(t.start_time, EngineNow32());
    EXPECT_EQ(t.uploaded_at_start, 500u);
    EXPECT_EQ(t.downloaded_at_start, 700u);
    EXPECT_EQ(t.choke_counter, 0);
    // Activation sets the below-goal flag again even though job_flags was zeroed.
    EXPECT_TRUE(t.job_flags & kJobBelowSeedingGoal);
    EXPECT_FALSE(t.picker.in_end_game());
}

TEST(TorrentStateTest, PauseAllAndUnpauseAllCoverEveryTorrent) {
    test::EngineHarness h;
    Torrent& a = h.Add(test::SmallMultiFile(), true);
    Torrent& b = h.Add(test::SmallMultiFile(1), true);
    std::lock_guard lock(EngineLock);
    // One running and one queued torrent: pausing adds Paused to each, and unpausing removes only
    // that bit.
    a.state = R | D;
    b.state = Q | D;
    TorrentsPauseAll(*h.engine);
    EXPECT_EQ(a.state, R | D | P);
    EXPECT_EQ(b.state, Q | D | P);
    TorrentsUnpauseAll(*h.engine);
    EXPECT_EQ(a.state, R | D);
    EXPECT_EQ(b.state, Q | D);
}

TEST(TorrentProgressTest, PerMilleOfWantedBytesAndNeverADivisionByZero) {
    test::EngineHarness h;
    // Pieces of 32768 over 130000 bytes; a.bin alone covers piece 0.
    Torrent& t = h.Add(test::SmallMultiFile());
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(TorrentProgress(t), 0u);
    (void)t.picker.MarkHad(PieceIndex(0));
    EXPECT_EQ(TorrentProgress(t), 252u);  // 32768 x 1000 / 130000, rounded

    // Skipping a.bin skips piece 0; the rest is what is wanted.
    (void)t.picker.MarkMissing(PieceIndex(0));
    // Piece 0 is made missing again before a.bin is skipped, so the figures below count only
    // pieces 1 to 3.
    t.storage->files()[0].priority = 0;
    TorrentApplyFilePriorities(*h.engine, t, true);
    (void)t.picker.MarkHad(PieceIndex(1));
    (void)t.picker.MarkHad(PieceIndex(2));
    // Wanted is 130000 - 32768 = 97232, and pieces 1 and 2 give 65536 x 1000 / 97232 = 674.
    EXPECT_EQ(TorrentProgress(t), 674u);  // 65536 of 97232
    (void)t.picker.MarkHad(PieceIndex(3));
    EXPECT_EQ(TorrentProgress(t), 1000u);
    // Finished looks at wanted pieces only and complete at every piece, and piece 0 is still
    // missing.
    EXPECT_TRUE(TorrentIsFinished(t));
    EXPECT_FALSE(TorrentIsComplete(t));

    // Nothing wanted at all: finished, and no division by zero.
    for (TorrentFile& file : t.storage->files())
        file.priority = 0;
    // Pieces 1 to 3 are made missing again, so nothing is had and nothing is wanted.
    for (uint32_t i = 1; i < 4; ++i)
        (void)t.picker.MarkMissing(PieceIndex(i));
    TorrentApplyFilePriorities(*h.engine, t, true);
    EXPECT_EQ(t.picker.skipped_bytes(), TorrentTotalSize(t));
    EXPECT_EQ(TorrentProgress(t), 1000u);
}

TEST(TorrentProgressTest, AllBytesButAPieceUnverifiedReads999) {
    test::EngineHarness h;
    Torrent& t = h.Add(test::SmallMultiFile());
    std::lock_guard lock(EngineLock);
    for (uint32_t i = 0; i < 3; ++i)
        (void)t.picker.MarkHad(PieceIndex(i));
    // Every block of the last piece received but not yet verified.
    PeerRecord peer;
    // All four pieces are available, but only the last is missing; it holds 130000 - 3 x 32768 =
    // 31696 bytes, which PickBlocks covers in two blocks.
    Bitfield all(4);
    all.SetAll();
    std::vector<BlockRequest> requests(4);
    requests.resize(t.picker.PickBlocks(all, requests));
    ASSERT_EQ(requests.size(), 2u);
    for (const BlockRequest& r : requests)
        ASSERT_TRUE(t.picker.BlockReceived(r, peer).accepted);
    // Received bytes already count as completed, yet progress stays at 999 until the piece is
    // verified.
    EXPECT_EQ(t.picker.completed_bytes(), TorrentTotalSize(t));
    EXPECT_EQ(TorrentProgress(t), 999u);
    // Drops the received but unverified piece, so no partial piece is left in the picker.
    t.picker.DropAllPartials();
}

}  // namespace
}  // namespace kv
