/*
 * Tests the move of a finished torrent's data and .torrent copy into the completed folders.
 * MoveAllowedFrom decides whether a base directory lies inside the only-move-from folder. The
 * MoveFinishedTest fixture writes a complete torrent's data, force-starts it and lets one engine
 * second trigger the move. WaitIdle then waits for the disk work before paths are checked under
 * EngineLock. The cases cover a folder move, a single-file move, targets that already exist, the
 * only-move-from rule, data found straight in the download folder, and a skipped file that keeps a
 * torrent from being complete.
 */
#include "engine/move_finished.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/file_priorities.h"
#include "engine/torrent_state.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

using test::EngineHarness;
using test::TorrentFixture;

// The error_code overload does not throw, so a path that cannot be checked counts as absent.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The match ignores case, and the base must equal the folder or continue past it at a '/'. An
// only-from value shorter than 3 characters never allows a move: "/D" refuses, while "/D/" is long
// enough and allows it.
TEST(MoveAllowedFromTest, BaseMustLieInsideTheOnlyMoveFromFolder) {
    struct Case {
        const char* base;
        const char* only_from;
        bool allowed;
    };
    const Case cases[] = {
        {"/Downloads/Show", "/Downloads", true},
        {"/downloads/show", "/Downloads", true},  // without regard to case
        {"/Downloads", "/Downloads", true},
        {"/Downloads/Show", "/Downloads/", true},
        {"/DownloadsOld", "/Downloads", false},
        {"/Other/Show", "/Downloads", false},
        {"/Do", "/Downloads", false},
        {"/D/Show", "/D", false},  // fewer than 3 characters never allows a move
        {"/D/Show", "/D/", true},
    };
    // The streamed pair names the failing case in the failure output.
    for (const Case& c : cases)
        EXPECT_EQ(MoveAllowedFrom(c.base, c.only_from), c.allowed)
            << c.base << " in " << c.only_from;
}

class MoveFinishedTest : public ::testing::Test {
  protected:
    // A complete torrent with its data on disk, force-started; the next engine second moves it.
    Torrent& StartComplete(const TorrentFixture& f) {
        // The fixture is kept so later checks can build its file paths under either folder.
        fixture = f;
        fixture.WriteAllFiles(h.data_dir());
        // The true argument is passed by every case that adds a torrent whose data is already
        // written.
        Torrent& t = h.Add(fixture, true);
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        EXPECT_TRUE(t.state & kStateRunning);
        return t;
    }

    // Both completed folders sit under the harness's own folder, so each test starts without them.
    std::string done_dir() const { return h.dir / "done"; }
    std::string done_torrents() const { return h.dir / "done-torrents"; }

    EngineHarness h;
    TorrentFixture fixture;
};

TEST_F(MoveFinishedTest, MovesTheDataFolderAndTheTorrentCopyOnce) {
    (void)CreateDirectories(done_dir());
    (void)CreateDirectories(done_torrents());
    h.engine_config.completed_download_dir = done_dir();
    h.engine_config.completed_torrents_dir = done_torrents();
    Torrent& t = StartComplete(test::SmallMultiFile());
    const std::string old_torrent = t.torrent_path;
    h.Second();
    // The completion flag is set during that second, before the disk has finished the move.
    EXPECT_TRUE(t.job_flags & kJobCompletionHandled);
    // Paths are compared only after the torrent's disk work has finished.
    ASSERT_TRUE(h.WaitIdle(t));
    std::lock_guard lock(EngineLock);
    // The data folder keeps its name, so the fixture's folder lands as "album" under the completed
    // folder.
    EXPECT_EQ(t.storage->base_directory(), done_dir() + "/album");
    for (size_t i = 0; i < fixture.files.size(); ++i) {
        EXPECT_TRUE(Exists(fixture.FilePath(done_dir(), i))) << i;
        EXPECT_FALSE(Exists(fixture.FilePath(h.data_dir(), i))) << i;
    }
    // The .torrent copy is renamed after the torrent, into the completed torrents folder, and the
    // old copy is gone.
    EXPECT_EQ(t.torrent_path, done_torrents() + "/album.torrent");
    EXPECT_TRUE(Exists(t.torrent_path));
    EXPECT_FALSE(Exists(old_torrent));
}

TEST_F(MoveFinishedTest, SingleFileMovesUnderItsFileName) {
    (void)CreateDirectories(done_dir());
    h.engine_config.completed_download_dir = done_dir();
    Torrent& t = StartComplete(test::SmallSingleFile());
    h.Second();
    ASSERT_TRUE(h.WaitIdle(t));
    std::lock_guard lock(EngineLock);
    EXPECT_TRUE(Exists(done_dir() + "/movie.bin"));
    // Only the file moves. The folder that held it remains.
    EXPECT_TRUE(Exists(h.data_dir()));  // the folder it was in stays
    // The storage now points at the moved file, so later reads use the new path.
    EXPECT_EQ(t.storage->FullPath(0), done_dir() + "/movie.bin");
}

// Nothing at a target is replaced: the failed move is logged and the data stays; the
// .torrent copy keeps its path.
TEST_F(MoveFinishedTest, ExistingTargetsAreNeverReplaced) {
    (void)CreateDirectories(done_dir() + "/album");
    (void)FileWriteAll(done_dir() + "/album/mine.txt", std::string("user data"));
    (void)CreateDirectories(done_torrents());
    (void)FileWriteAll(done_torrents() + "/album.torrent", std::string("other"));
    h.engine_config.completed_download_dir = done_dir();
    h.engine_config.completed_torrents_dir = done_torrents();
    // Cleared so the log search below sees only this test's lines.
    GlobalLogStore().Clear();
    Torrent& t = StartComplete(test::SmallMultiFile());
    const std::string old_torrent = t.torrent_path;
    h.Second();
    ASSERT_TRUE(h.WaitIdle(t));
    std::lock_guard lock(EngineLock);
    // The data folder is unchanged, and the user's file at the target keeps its content.
    EXPECT_EQ(t.storage->base_directory(), fixture.DataPath(h.data_dir()));
    EXPECT_TRUE(Exists(fixture.FilePath(h.data_dir(), 0)));
    EXPECT_EQ(FileReadAll(done_dir() + "/album/mine.txt").value_or(""), "user data");
    EXPECT_EQ(t.torrent_path, old_torrent);
    EXPECT_EQ(FileReadAll(done_torrents() + "/album.torrent").value_or(""), "other");
    const std::vector<std::string> log = test::EngineHarness::LogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        // A prefix check: rfind at position 0 matches only at the start of the line.
        return line.rfind("album: Unable to move: ", 0) == 0;
    }));
    EXPECT_FALSE(t.state & kStateError);  // a failed move does not stop the torrent
}

TEST_F(MoveFinishedTest, OnlyMoveFromFolderKeepsOtherDataInPlace) {
    (void)CreateDirectories(done_dir());
    h.engine_config.completed_download_dir = done_dir();
    // The data lies outside this folder, so the move is refused.
    h.engine_config.move_only_from_dir = h.dir / "elsewhere";
    Torrent& t = StartComplete(test::SmallMultiFile());
    h.Second();
    ASSERT_TRUE(h.WaitIdle(t));
    std::lock_guard lock(EngineLock);
    // The completion is still marked handled even though nothing moved, so it is not tried again.
    EXPECT_TRUE(t.job_flags & kJobCompletionHandled);
    EXPECT_EQ(t.storage->base_directory(), fixture.DataPath(h.data_dir()));
}

// The user's download folder held the data itself, beside files of the user's: the torrent's
// files move into a folder of the torrent's name, and the download folder stays with the rest.
TEST_F(MoveFinishedTest, DataFoundInTheDownloadFolderLeavesTheFolderAndForeignFiles) {
    (void)CreateDirectories(done_dir());
    h.engine_config.completed_download_dir = done_dir();
    fixture.name = "show";
    // These files sit straight in the download folder, one in a subfolder, with the user's
    // mine.txt beside them.
    fixture.files = {{"a.bin", 70000}, {"sub/b.bin", 70000}, {"c.bin", 100}};
    for (size_t i = 0; i < fixture.files.size(); ++i) {
        const std::string path = h.data_dir() + "/" + fixture.files[i].path;
        (void)CreateDirectories(path.substr(0, path.find_last_of('/')));
        (void)FileWriteAll(path, fixture.Data(fixture.FileOffset(i), fixture.files[i].size));
    }
    (void)FileWriteAll(h.data_dir() + "/mine.txt", std::string("user data"));
    Torrent& t = h.Add(fixture, true);
    {
        std::lock_guard lock(EngineLock);
        // Points the storage at the download folder itself, so the torrent's files are found there
        // without a folder of the torrent's name.
        t.storage->ChooseLocation(h.data_dir());
        ASSERT_EQ(t.storage->base_directory(), h.data_dir());
        TorrentForceStart(*h.engine, t);
    }
    h.Second();
    ASSERT_TRUE(h.WaitIdle(t));
    std::lock_guard lock(EngineLock);
    // The moved files go into a new folder named after the torrent, under the completed folder.
    EXPECT_EQ(t.storage->base_directory(), done_dir() + "/show");
    for (size_t i = 0; i < fixture.files.size(); ++i) {
        EXPECT_TRUE(Exists(fixture.FilePath(done_dir(), i))) << i;
        EXPECT_FALSE(Exists(h.data_dir() + "/" + fixture.files[i].path)) << i;
    }
    // The subfolder left empty by the move is removed. The download folder and mine.txt stay.
    EXPECT_FALSE(Exists(h.data_dir() + "/sub"));
    EXPECT_EQ(FileReadAll(h.data_dir() + "/mine.txt").value_or(""), "user data");
}

// A skipped file keeps the torrent from being complete, so its data never moves.
TEST_F(MoveFinishedTest, TorrentWithASkippedFileIsNeverMoved) {
    (void)CreateDirectories(done_dir());
    h.engine_config.completed_download_dir = done_dir();
    fixture = test::SmallMultiFile();
    fixture.WriteAllFiles(h.data_dir());
    Torrent& t = h.Add(fixture);
    {
        std::lock_guard lock(EngineLock);
        t.storage->files()[0].priority = 0;  // a.bin alone covers piece 0
        // Reapplies priorities after the change, so the picker no longer wants the skipped file's
        // piece.
        TorrentApplyFilePriorities(*h.engine, t, true);
        // Every piece but piece 0 is marked as held, so the torrent counts as finished but not
        // complete.
        for (uint32_t i = 1; i < t.piece_count; ++i)
            (void)t.picker.MarkHad(PieceIndex(i));
        // Marks the data as checked, as it would be after a recheck.
        t.state = kStateDataChecked;
        TorrentForceStart(*h.engine, t);
        ASSERT_TRUE(TorrentIsFinished(t));
        ASSERT_FALSE(TorrentIsComplete(t));
    }
    // Three seconds give the move the same chance it had in the cases above, where one second was
    // enough.
    for (int i = 0; i < 3; ++i)
        h.Second();
    std::lock_guard lock(EngineLock);
    // The completion was never handled, and the data stays in the download folder.
    EXPECT_FALSE(t.job_flags & kJobCompletionHandled);
    EXPECT_EQ(t.storage->base_directory(), fixture.DataPath(h.data_dir()));
}

}  // namespace
}  // namespace kv
