#include "engine/recheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/block_transfer.h"
#include "engine/torrent_state.h"
#include "os/file_ops.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

using test::EngineHarness;
using test::TorrentFixture;

void Recheck(EngineHarness& h, Torrent& t) {
    std::lock_guard lock(EngineLock);
    TorrentRecheck(*h.engine, t);
}

std::string HaveString(const Torrent& t) {
    std::string s;
    for (uint32_t i = 0; i < t.piece_count; ++i)
        s += t.picker.have().Get(i) ? '1' : '0';
    return s;
}

// A torrent of many small pieces, so a recheck takes several rounds of 32 reads.
TorrentFixture ManyPieces(uint8_t seed) {
    TorrentFixture f;
    f.name = "many" + std::to_string(seed);
    f.seed = seed;
    f.files = {{"one.bin", 100 * 32768 + 5}};
    return f;
}

struct DataCase {
    const char* name;
    void (*prepare)(const TorrentFixture& f, const std::string& data_dir);
    const char* have;
};

const DataCase kDataCases[] = {
    {"CompleteData", [](const TorrentFixture& f, const std::string& d) { f.WriteAllFiles(d); },
     "1111"},
    {"CorruptedPiece",
     [](const TorrentFixture& f, const std::string& d) {
         f.WriteAllFiles(d);
         // One byte of b.bin inside piece 2 (stream offset 70000).
         std::string bytes = FileReadAll(f.FilePath(d, 1)).value();
         bytes[70000 - 40000] ^= 0x5A;
         (void)FileWriteAll(f.FilePath(d, 1), bytes);
     },
     "1101"},
    {"MissingLastFile",
     [](const TorrentFixture& f, const std::string& d) {
         f.WriteFile(d, 0);
         f.WriteFile(d, 1);
     },
     "1110"},
    {"ShortFile",
     [](const TorrentFixture& f, const std::string& d) {
         f.WriteAllFiles(d);
         std::string bytes = FileReadAll(f.FilePath(d, 0)).value();
         bytes.resize(30000);  // piece 0 is short, piece 1 starts past the end
         (void)FileWriteAll(f.FilePath(d, 0), bytes);
     },
     "0011"},
    {"NoFiles", [](const TorrentFixture&, const std::string&) {}, "0000"},
};

class RecheckDataTest : public ::testing::TestWithParam<DataCase> {};

// Missing files and short reads only make pieces missing; the check still ends with
// DataChecked, not with an error.
TEST_P(RecheckDataTest, MarksWhatTheFilesHold) {
    const DataCase& c = GetParam();
    EngineHarness h;
    const TorrentFixture fixture = test::SmallMultiFile();
    fixture.WriteAllFiles(h.data_dir());  // so that the add does not mark it DataChecked
    Torrent& t = h.Add(fixture);
    std::filesystem::remove_all(fixture.DataPath(h.data_dir()));
    c.prepare(fixture, h.data_dir());

    Recheck(h, t);
    ASSERT_TRUE(h.WaitFor([&] { return !(t.state & kStateChecking); }));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(HaveString(t), c.have);
    EXPECT_EQ(t.state, kStateDataChecked);
    EXPECT_FALSE(h.engine->recheck_running);
    uint64_t expected_bytes = 0;
    for (uint32_t i = 0; i < t.piece_count; ++i) {
        if (c.have[i] == '1') expected_bytes += t.picker.geometry().PieceSize(PieceIndex(i));
    }
    EXPECT_EQ(t.picker.completed_bytes(), expected_bytes);
    EXPECT_EQ(CheckProgress(t), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Recheck, RecheckDataTest, ::testing::ValuesIn(kDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecheckTest, ForceStartWithoutCheckedDataRunsAfterTheCheck) {
    EngineHarness h;
    const TorrentFixture fixture = test::SmallMultiFile();
    fixture.WriteAllFiles(h.data_dir());
    Torrent& t = h.Add(fixture);
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        EXPECT_EQ(t.state, kStateChecking | kStateStartAfterCheck);
    }
    ASSERT_TRUE(h.WaitFor([&] { return (t.state & kStateRunning) != 0; }));
    EXPECT_EQ(t.state, kStateRunning | kStateDataChecked);
    EXPECT_EQ(t.picker.pieces_had(), 4u);
}

// A queued torrent is started by the queue manager's next second after its check, not at the
// manager's regular ten-second run.
TEST(RecheckTest, QueuedTorrentStartsAtThePassThatEndsItsCheck) {
    EngineHarness h(/*start_disk=*/false);
    const TorrentFixture fixture = test::SmallMultiFile();
    fixture.WriteAllFiles(h.data_dir());
    Torrent& t = h.Add(fixture);
    h.Second();  // the queue manager's count has begun: its own run is nine seconds away
    {
        std::lock_guard lock(EngineLock);
        TorrentStart(*h.engine, t);
        ASSERT_TRUE(t.state & kStateChecking);
    }
    h.Pass();  // the kick of the start itself, before any check read can come back
    h.StartDisk();
    // Passes only, so that no second goes by before the check is done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (t.state & kStateChecking) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        h.Pass();
    }
    EXPECT_TRUE(t.state & kStateRunning);
    EXPECT_EQ(t.picker.pieces_had(), 4u);
}

// Only the files with data are there; a check that finds them complete adds the empty ones
// (wanted ones only), and one that finds the torrent incomplete leaves them for later.
TEST(RecheckTest, CheckThatFindsTheTorrentCompleteCreatesItsEmptyFiles) {
    EngineHarness h;
    TorrentFixture fixture;
    fixture.name = "edges";
    fixture.files = {{"first.txt", 0}, {"a.bin", 40000}, {"skipped", 0}, {"last/x.txt", 0}};
    fixture.WriteFile(h.data_dir(), 1);
    Torrent& t = h.Add(fixture);
    for (const bool complete : {false, true}) {
        if (!complete) std::filesystem::resize_file(fixture.FilePath(h.data_dir(), 1), 30000);
        if (complete) fixture.WriteFile(h.data_dir(), 1);
        {
            std::lock_guard lock(EngineLock);
            t.storage->files()[2].priority = 0;
        }
        Recheck(h, t);
        ASSERT_TRUE(h.WaitFor([&] {
            return !(t.state & kStateChecking) && t.storage->pending_requests.load() == 0;
        }));
        EXPECT_EQ(HaveString(t), complete ? "11" : "00");
        for (size_t i : {0, 3}) {
            EXPECT_EQ(PathSize(fixture.FilePath(h.data_dir(), i)).has_value(), complete) << i;
        }
        EXPECT_FALSE(PathSize(fixture.FilePath(h.data_dir(), 2)));
    }
    EXPECT_EQ(t.state, kStateDataChecked);
}

TEST(RecheckTest, RecheckIsRefusedWhileRunningOrChecking) {
    EngineHarness h;
    Torrent& t = h.Add(test::SmallMultiFile(), true);
    std::lock_guard lock(EngineLock);
    for (const uint8_t state : {kStateRunning, kStateChecking}) {
        t.state = state | kStateDataChecked;
        TorrentRecheck(*h.engine, t);
        EXPECT_EQ(t.state, state | kStateDataChecked);
        EXPECT_EQ(t.picker.pieces_had(), 4u);
    }
    t.state = 0;
}

// The second torrent reads nothing until the first is done; then it takes over.
TEST(RecheckTest, TwoTorrentsCheckOneAfterTheOther) {
    EngineHarness h;
    const TorrentFixture first_fixture = ManyPieces(1);
    const TorrentFixture second_fixture = ManyPieces(2);
    first_fixture.WriteAllFiles(h.data_dir());
    second_fixture.WriteAllFiles(h.data_dir());
    Torrent& first = h.Add(first_fixture);
    Torrent& second = h.Add(second_fixture);
    {
        std::lock_guard lock(EngineLock);
        TorrentRecheck(*h.engine, first);
        TorrentRecheck(*h.engine, second);
        EXPECT_EQ(first.checks_in_flight, kMaxChecksInFlight);
        EXPECT_EQ(second.check_position, 0u);
    }
    bool overlapped = false;
    ASSERT_TRUE(h.WaitFor([&] {
        if ((first.state & kStateChecking) && second.check_position > 0) overlapped = true;
        if (first.checks_in_flight > kMaxChecksInFlight) overlapped = true;
        return !(second.state & kStateChecking);
    }));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(first.picker.pieces_had(), first.piece_count);
    EXPECT_EQ(second.picker.pieces_had(), second.piece_count);
}

// A torrent stopped while its reads are in flight hands over only when the last one is back.
TEST(RecheckTest, StoppedCheckHandsOverAfterItsReadsReturn) {
    EngineHarness h(/*start_disk=*/false);
    const TorrentFixture first_fixture = ManyPieces(3);
    const TorrentFixture second_fixture = test::SmallMultiFile(4);
    first_fixture.WriteAllFiles(h.data_dir());
    second_fixture.WriteAllFiles(h.data_dir());
    Torrent& first = h.Add(first_fixture);
    Torrent& second = h.Add(second_fixture);
    {
        std::lock_guard lock(EngineLock);
        TorrentRecheck(*h.engine, first);
        ASSERT_EQ(first.checks_in_flight, kMaxChecksInFlight);
        TorrentStop(*h.engine, first);
        TorrentRecheck(*h.engine, second);
        EXPECT_EQ(second.state, kStateChecking);
    }
    for (int i = 0; i < 20; ++i)
        h.Pass();
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(second.check_position, 0u);  // the disk has not answered yet
    }
    h.StartDisk();
    bool overlapped = false;
    ASSERT_TRUE(h.WaitFor([&] {
        if (first.checks_in_flight > 0 && second.check_position > 0) overlapped = true;
        return !(second.state & kStateChecking);
    }));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(first.state, 0);
    EXPECT_LT(first.check_position, first.piece_count);  // it stopped issuing
    EXPECT_EQ(second.state, kStateDataChecked);
    EXPECT_EQ(second.picker.pieces_had(), 4u);
}

// Right after a stop the storage still has requests (a Close, writes). The recheck does not
// wait for them on the caller's thread: it records the check and the tick starts reading
// once they are done.
TEST(RecheckTest, RecheckRightAfterStopStartsOnceTheStorageDrains) {
    EngineHarness h(/*start_disk=*/false);
    const TorrentFixture fixture = test::SmallMultiFile();
    Torrent& t = h.Add(fixture);  // no files: DataChecked, nothing had
    PeerRecord peer;
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        ASSERT_TRUE(t.state & kStateRunning);
        Bitfield all(t.piece_count);
        all.SetAll();
        std::vector<BlockRequest> requests(2);
        requests.resize(t.picker.PickBlocks(all, requests));
        ASSERT_EQ(requests.size(), 2u);
        for (const BlockRequest& r : requests) {
            const uint64_t offset = t.picker.geometry().PieceOffset(r.piece) + r.begin;
            ASSERT_TRUE(BlockReceived(*h.engine, t, r, fixture.Block(offset, r.length), peer));
        }
        TorrentStop(*h.engine, t);
        TorrentRecheck(*h.engine, t);
        EXPECT_EQ(t.state, kStateChecking);
        EXPECT_GT(t.storage->pending_requests.load(), 0u);
    }
    for (int i = 0; i < 10; ++i)
        h.Second();
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(t.check_position, 0u);
        EXPECT_EQ(t.checks_in_flight, 0u);
        EXPECT_TRUE(t.check_active);
    }
    h.StartDisk();
    ASSERT_TRUE(h.WaitFor([&] { return !(t.state & kStateChecking); }));
    // The written piece is found on disk; the rest is missing.
    EXPECT_EQ(t.picker.pieces_had(), 1u);
    EXPECT_EQ(t.state, kStateDataChecked);
    EXPECT_EQ(peer.block_references, 0);
}

// The real arrangement: the tick runs on its own thread while the test thread gives the
// commands, each under EngineLock.
TEST(RecheckTest, CommandsFromAnotherThreadWhileTheTickRuns) {
    EngineHarness h;
    const TorrentFixture fixture = ManyPieces(5);
    fixture.WriteAllFiles(h.data_dir());
    Torrent& t = h.Add(fixture);
    ASSERT_TRUE(h.StartNetworkThread());
    Recheck(h, t);
    ASSERT_TRUE(h.WaitFor([&] { return t.state == kStateDataChecked; }));
    EXPECT_EQ(t.picker.pieces_had(), t.piece_count);
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
    }
    ASSERT_TRUE(h.WaitFor([&] { return t.runtime >= 2; }));
    {
        std::lock_guard lock(EngineLock);
        TorrentStop(*h.engine, t);
        TorrentRecheck(*h.engine, t);
    }
    ASSERT_TRUE(h.WaitFor([&] { return t.state == kStateDataChecked; }));
    EXPECT_EQ(t.picker.pieces_had(), t.piece_count);
}

}  // namespace
}  // namespace kv
