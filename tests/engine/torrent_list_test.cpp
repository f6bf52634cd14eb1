/*
 * Exercises the engine's torrent list: adding torrents and the state and queue place each one
 * gets, and removing them with or without their data and .torrent copy. It also covers finding a
 * running torrent, merging a duplicate's trackers, the log names of twins, the running and queued
 * counts, and queue renumbering. Every test builds an EngineHarness, adds fixtures through it, and
 * reads or changes torrent fields under EngineLock. Removal is checked in two steps: the torrent
 * leaves torrents at once, then waits in removed until the engine's ticks are done with it, which
 * the tests follow with WaitFor or Second.
 */
#include "engine/torrent_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/block_transfer.h"
#include "engine/queue_order.h"
#include "engine/torrent_state.h"
#include "engine/tracker_client.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

using test::EngineHarness;
using test::TorrentFixture;

// The error_code overload makes a failed check read as absent instead of throwing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

TEST(TorrentAddTest, DataCheckedOnlyWhenNoFileExistsOrAlreadyComplete) {
    EngineHarness h;
    const TorrentFixture with_files = test::SmallMultiFile(1);
    // Only this fixture's files are written, so it is the only torrent with data already on disk.
    with_files.WriteFile(h.data_dir(), 2);
    Torrent& existing = h.Add(with_files);
    Torrent& fresh = h.Add(test::SmallMultiFile(2));
    Torrent& made = h.Add(test::SmallSingleFile(3), /*already_complete=*/true);
    std::lock_guard lock(EngineLock);
    // Files on disk leave the state at 0 until a check runs, while a torrent with nothing on disk,
    // or added as already complete, counts as checked.
    EXPECT_EQ(existing.state, 0);
    EXPECT_EQ(fresh.state, kStateDataChecked);
    EXPECT_EQ(made.state, kStateDataChecked);
    // Progress is per mille, so 1000 means everything wanted is had.
    EXPECT_EQ(made.picker.completed_bytes(), TorrentTotalSize(made));
    EXPECT_EQ(TorrentProgress(made), 1000u);
    // Unfinished torrents join the queue in the order of adding; a complete one is -1.
    EXPECT_EQ(existing.queue_order, 8);
    EXPECT_EQ(fresh.queue_order, 10);
    EXPECT_EQ(made.queue_order, -1);
    EXPECT_NE(existing.serial, fresh.serial);
}

struct RemoveCase {
    const char* name;
    bool multi_file;
    uint32_t options;
    bool data_left;
    bool folder_left;  // the folder the data was in
};

// A single-file torrent's folder is the data folder itself, which deleting the data keeps; a
// multi-file torrent's own folder goes with its data.
const RemoveCase kRemoveCases[] = {
    {"KeepEverything", true, 0, true, true},
    {"DeleteTorrentCopy", true, kRemoveDeleteTorrent, true, true},
    {"DeleteMultiFileData", true, kRemoveDeleteData, false, false},
    {"DeleteSingleFileDataKeepsTheFolder", false, kRemoveDeleteData | kRemoveDeleteTorrent, false,
     true},
};

class TorrentRemoveTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(TorrentRemoveTest, RemovesWhatTheOptionsSay) {
    const RemoveCase& c = GetParam();
    EngineHarness h;
    const TorrentFixture fixture = c.multi_file ? test::SmallMultiFile() : test::SmallSingleFile();
    fixture.WriteAllFiles(h.data_dir());
    // Added as complete with every file written, so the cases differ only in their options.
    Torrent& t = h.Add(fixture, true);
    // Copied out before the remove, because the checks below run after the torrent has left
    // removed.
    const std::string torrent_path = t.torrent_path;
    const uint64_t serial = t.serial;
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        // t stays readable after this call because the torrent is still held in removed.
        TorrentRemove(*h.engine, t, c.options);
        EXPECT_TRUE(h.engine->torrents.empty());
        EXPECT_EQ(TorrentFindBySerial(*h.engine, serial), nullptr);
        ASSERT_EQ(h.engine->removed.size(), 1u);
    }
    // removed empties only once the deferred work is done, so the file checks must come after this
    // wait.
    ASSERT_TRUE(h.WaitFor([&] { return h.engine->removed.empty(); }));
    // For a multi-file torrent this is the torrent's own folder; for a single file it is the data
    // folder.
    const std::string folder = c.multi_file ? fixture.DataPath(h.data_dir()) : h.data_dir();
    EXPECT_EQ(Exists(fixture.FilePath(h.data_dir(), 0)), c.data_left);
    EXPECT_EQ(Exists(folder), c.folder_left);
    EXPECT_EQ(Exists(torrent_path), !(c.options & kRemoveDeleteTorrent));
}

INSTANTIATE_TEST_SUITE_P(Torrent, TorrentRemoveTest, ::testing::ValuesIn(kRemoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Removal never waits for the disk: the torrent leaves the list at once, and its files are
// deleted by the tick once the requests in flight are done.
TEST(TorrentRemoveTest, RemoveWithRequestsInFlightDeletesOnceTheyAreDone) {
    // The disk thread is not started, so the blocks received below stay as pending requests.
    EngineHarness h(/*start_disk=*/false);
    const TorrentFixture fixture = test::SmallMultiFile();
    Torrent& t = h.Add(fixture);
    Torrent& other = h.Add(test::SmallMultiFile(7));
    PeerRecord peer;
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        // Every piece is marked available, so PickBlocks may choose any two blocks.
        Bitfield all(t.piece_count);
        all.SetAll();
        std::vector<BlockRequest> requests(2);
        // PickBlocks returns how many requests it filled, and the vector is cut to that count.
        requests.resize(t.picker.PickBlocks(all, requests));
        for (const BlockRequest& r : requests) {
            // The block's offset in the whole torrent, which selects its bytes from the fixture.
            const uint64_t offset = t.picker.geometry().PieceOffset(r.piece) + r.begin;
            ASSERT_TRUE(BlockReceived(*h.engine, t, r, fixture.Block(offset, r.length), peer));
        }
        TorrentRemove(*h.engine, t, kRemoveDeleteData);
        ASSERT_EQ(h.engine->torrents.size(), 1u);
        // Only the other torrent is left, and it has moved up to the first queue place, 8.
        EXPECT_EQ(h.engine->torrents[0].get(), &other);
        EXPECT_EQ(other.queue_order, 8);
        EXPECT_GT(t.storage->pending_requests.load(), 0u);
        EXPECT_TRUE(t.delete_data_pending);
    }
    // Five ticks pass with the disk still stopped, and the removal stays held because its requests
    // have not finished.
    for (int i = 0; i < 5; ++i)
        h.Second();
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(h.engine->removed.size(), 1u);
    }
    // Once the disk runs, the pending requests end and the ticks delete the data folder.
    h.StartDisk();
    ASSERT_TRUE(h.WaitFor([&] { return h.engine->removed.empty(); }));
    EXPECT_FALSE(Exists(fixture.DataPath(h.data_dir())));
}

TEST(TorrentRemoveTest, RemovedTorrentWaitsForItsStopAnnounces) {
    EngineHarness h;
    TorrentFixture fixture = test::SmallMultiFile();
    fixture.tiers = {{"http://127.0.0.1:1/announce"}};
    Torrent& t = h.Add(fixture);
    {
        std::lock_guard lock(EngineLock);
        // Marks the tier as having announced started, with an announce still out that never ends
        // on its own.
        t.tiers[0]->last_event = TrackerEvent::kStarted;
        t.tiers[0]->in_flight = 1;  // a tracker that never answers
        TorrentRemove(*h.engine, t, 0);
    }
    // After five ticks the torrent is still held in removed while the announce is in flight.
    for (int i = 0; i < 5; ++i)
        h.Second();
    {
        std::lock_guard lock(EngineLock);
        ASSERT_EQ(h.engine->removed.size(), 1u);
        // Ending the announce lets the removal finish.
        t.tiers[0]->in_flight = 0;  // the announce finally ends
    }
    ASSERT_TRUE(h.WaitFor([&] { return h.engine->removed.empty(); }));
}

TEST(TorrentListTest, FindRunningAndMergeDuplicateByInfoHash) {
    EngineHarness h;
    TorrentFixture fixture = test::SmallMultiFile();
    fixture.tiers = {{"http://a/announce", "http://b/announce"}, {"http://c/announce"}};
    Torrent& t = h.Add(fixture);

    TorrentFixture again = fixture;
    // Compared with t's tiers, b is already known and dropped from the first new tier, and c's
    // tier adds nothing, so [d, e] and then [f] are appended as new tiers.
    again.tiers = {{"http://b/announce", "http://d/announce", "http://e/announce"},
                   {"http://c/announce"},
                   {"http://f/announce"}};
    const std::string path = h.torrent_dir() + "/again.torrent";
    ASSERT_TRUE(FileWriteAll(path, again.Bencode()));
    std::unique_ptr<Torrent> duplicate = TorrentCreate(TorrentLoad(path), h.engine_config);

    std::lock_guard lock(EngineLock);
    // A torrent is found only while its state marks it running; state goes back to 0 before the
    // merge.
    EXPECT_EQ(TorrentFindRunning(*h.engine, t.info_hash), nullptr);
    t.state = kStateRunning | kStateDataChecked;
    EXPECT_EQ(TorrentFindRunning(*h.engine, t.info_hash), &t);
    EXPECT_EQ(TorrentFindRunning(*h.engine, InfoHash{}), nullptr);
    t.state = 0;

    // The duplicate has the same info hash as t, so it is merged into t.
    ASSERT_TRUE(TorrentMergeDuplicate(*h.engine, *duplicate));
    ASSERT_EQ(t.tiers.size(), 4u);
    EXPECT_EQ(t.tiers[2]->urls,
              (std::vector<std::string>{"http://d/announce", "http://e/announce"}));
    EXPECT_EQ(t.tiers[3]->urls, (std::vector<std::string>{"http://f/announce"}));
    Torrent& other = h.Add(test::SmallMultiFile(9));
    // other has different content; passing it, though it is itself listed, merges nothing.
    EXPECT_FALSE(TorrentMergeDuplicate(*h.engine, other));
}

// Log lines tell two torrents of one name apart by the start of their info hash, for as long
// as both are in the list.
TEST(TorrentListTest, TwinNamesCarryTheirHashInLogLinesWhileBothAreListed) {
    EngineHarness h;
    test::TorrentFixture other_content = test::SmallSingleFile();
    other_content.seed = 9;
    // SmallSingleFile with the default seed and with seed 9 share the name movie.bin but differ in
    // content, and so in info hash.
    Torrent& a = h.Add(test::SmallSingleFile());
    EXPECT_EQ(TorrentLogName(a), "movie.bin");
    Torrent& b = h.Add(other_content);
    Torrent& unrelated = h.Add(test::SmallSingleFile(2));
    std::lock_guard lock(EngineLock);
    ASSERT_NE(a.info_hash, b.info_hash);
    EXPECT_EQ(TorrentLogName(a).rfind("movie.bin #", 0), 0u) << TorrentLogName(a);
    // A twin's name gains " #" and eight more characters, which differ between the two twins.
    EXPECT_EQ(TorrentLogName(a).size(), std::string("movie.bin #").size() + 8);
    EXPECT_NE(TorrentLogName(a), TorrentLogName(b));
    EXPECT_EQ(TorrentLogName(unrelated), "movie2.bin");
    TorrentRemove(*h.engine, b, 0);
    // Once b is removed, a's name is unique again and the suffix is gone.
    EXPECT_EQ(TorrentLogName(a), "movie.bin");
}

TEST(TorrentListTest, CountsRunningAndQueuedByFinishedness) {
    EngineHarness h;
    Torrent& seed = h.Add(test::SmallMultiFile(1), true);
    Torrent& queued_seed = h.Add(test::SmallMultiFile(2), true);
    Torrent& download = h.Add(test::SmallMultiFile(3));
    Torrent& queued_download = h.Add(test::SmallMultiFile(4));
    h.Add(test::SmallMultiFile(5));  // stopped
    std::lock_guard lock(EngineLock);
    // running_* count torrents with Running set, and active_* count those with Running or Queued,
    // whether or not Paused is set; the stopped torrent counts nowhere.
    seed.state = kStateRunning;
    queued_seed.state = kStateQueued;
    download.state = kStateRunning | kStateQueued;
    queued_download.state = kStateQueued | kStatePaused;
    const TorrentCountsResult counts = TorrentCounts(*h.engine);
    EXPECT_EQ(counts.running_unfinished, 1u);
    EXPECT_EQ(counts.running_finished, 1u);
    EXPECT_EQ(counts.active_unfinished, 2u);
    EXPECT_EQ(counts.active_finished, 2u);
    // States are set back to 0 before the harness is torn down.
    for (const auto& t : h.engine->torrents)
        t->state = 0;
}

TEST(QueueOrderTest, RenumberKeepsOrderAndMovesByThree) {
    EngineHarness h;
    Torrent& a = h.Add(test::SmallMultiFile(1));
    Torrent& b = h.Add(test::SmallMultiFile(2));
    Torrent& c = h.Add(test::SmallMultiFile(3));
    std::lock_guard lock(EngineLock);
    // Places 8, 10 and 12 give the order a, b, c.
    EXPECT_EQ((std::vector<int32_t>{a.queue_order, b.queue_order, c.queue_order}),
              (std::vector<int32_t>{8, 10, 12}));
    // Moving c up one puts it before b, giving the order a, c, b.
    QueueMove(*h.engine, c, -1);
    EXPECT_EQ((std::vector<int32_t>{a.queue_order, b.queue_order, c.queue_order}),
              (std::vector<int32_t>{8, 12, 10}));
    // Moving a down one puts it after c, giving the order c, a, b.
    QueueMove(*h.engine, a, +1);
    EXPECT_EQ((std::vector<int32_t>{a.queue_order, b.queue_order, c.queue_order}),
              (std::vector<int32_t>{10, 12, 8}));
    // Finishing takes a torrent out of the queue; the rest close up.
    c.picker.MarkAllHad();
    // c is now finished, so renumbering gives it -1 and closes a and b up to 8 and 10.
    QueueRenumber(*h.engine);
    EXPECT_EQ((std::vector<int32_t>{a.queue_order, b.queue_order, c.queue_order}),
              (std::vector<int32_t>{8, 10, -1}));
}

}  // namespace
}  // namespace kv
