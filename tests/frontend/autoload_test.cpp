#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bencode/torrent_size_limit.h"
#include "engine/torrent.h"
#include "frontend/add_torrent.h"
#include "frontend/autoload_folder.h"
#include "frontend/autoload_scan.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "os/file.h"
#include "settings/settings.h"
#include "tests/support/engine_harness.h"
#include "tests/support/torrent_fixture.h"

namespace kv {
namespace {

// Real files and the real add road into an engine of the test's own; the settings are the
// front end's for the test and restored afterwards.
class AutoloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_settings;
        g_settings.dir_active_download_flag = 1;
        g_settings.dir_active_download = h.data_dir();
        g_settings.dir_completed_download_flag = 0;
        g_settings.dir_torrent_files_flag = 0;
        g_settings.torrents_start_stopped = 1;  // no announce, no checking: only the adding
        g_settings.fd = 0;
        ASSERT_EQ(CreateDirectories(folder()), kErrSuccess);
        ASSERT_EQ(CreateDirectories(settings_dir()), kErrSuccess);
    }
    void TearDown() override { g_settings = saved_; }

    std::string folder() const { return h.dir / "autoload"; }
    std::string settings_dir() const { return h.dir / "settings"; }
    AutoloadHooks Hooks() { return EngineAutoloadHooks(*h.engine, settings_dir()); }

    size_t TorrentCount() {
        std::lock_guard lock(EngineLock);
        return h.engine->torrents.size();
    }
    std::vector<std::string> TrackerUrls() {
        std::vector<std::string> urls;
        std::lock_guard lock(EngineLock);
        for (const auto& tier : h.engine->torrents.at(0)->tiers)
            urls.insert(urls.end(), tier->urls.begin(), tier->urls.end());
        std::sort(urls.begin(), urls.end());
        return urls;
    }
    static int LogCount(const std::string& line) {
        const std::vector<std::string> log = test::EngineHarness::LogLines();
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }

    test::EngineHarness h;
    Settings saved_;
};

test::TorrentFixture Fixture(std::string tracker = "http://127.0.0.1:1/announce") {
    test::TorrentFixture f = test::SmallMultiFile();
    f.tiers = {{std::move(tracker)}};
    return f;
}

enum class Content { kTorrent, kGarbage, kHalfThenRest };

struct ScanCase {
    const char* what;
    const char* name;
    Content content;
    bool delete_loaded;
    bool loaded_name_taken;  // "<name>.loaded" is already there
    size_t torrents;         // in the engine afterwards
    std::vector<std::string> files_after;
    const char* log;  // the line about the file ("%s" for its path), or null
    int log_count;    // how often it was written over the four passes
};

TEST_F(AutoloadTest, ScanAddsThenRenamesOrDeletesAndLeavesFailuresInPlace) {
    const std::string bytes = Fixture().Bencode();
    constexpr const char* kLoadFailed = "Unable to load '%s' from the autoload folder.";
    constexpr const char* kRenameFailed = "Unable to rename/delete '%s'.";
    const ScanCase cases[] = {
        {"added and renamed",
         "a.torrent",
         Content::kTorrent,
         false,
         false,
         1,
         {"a.torrent.loaded"},
         nullptr,
         0},
        {"any case, deleted", "B.ToRrEnT", Content::kTorrent, true, false, 1, {}, nullptr, 0},
        // Failing again at every pass, it is written once, not at each pass.
        {"not a torrent: stays, logged once",
         "c.torrent",
         Content::kGarbage,
         false,
         false,
         0,
         {"c.torrent"},
         kLoadFailed,
         1},
        // Still matching, it loads again at every pass (a duplicate) and fails to move again.
        {"rename target in the way",
         "d.torrent",
         Content::kTorrent,
         false,
         true,
         1,
         {"d.torrent", "d.torrent.loaded"},
         kRenameFailed,
         4},
        {"other names are left alone",
         "e.torrent.txt",
         Content::kTorrent,
         false,
         false,
         0,
         {"e.torrent.txt"},
         nullptr,
         0},
        {"half-written, then complete",
         "f.torrent",
         Content::kHalfThenRest,
         false,
         false,
         1,
         {"f.torrent.loaded"},
         nullptr,
         0},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::EngineHarness fresh;  // an empty engine for each case
        const AutoloadHooks hooks = EngineAutoloadHooks(*fresh.engine, settings_dir());
        const std::string dir = fresh.dir / "autoload";
        ASSERT_EQ(CreateDirectories(dir), kErrSuccess);
        const std::string path = dir + "/" + c.name;
        const std::string first = c.content == Content::kGarbage ? std::string("d8:announce3:abc")
                                  : c.content == Content::kHalfThenRest
                                      ? bytes.substr(0, bytes.size() / 2)
                                      : bytes;
        ASSERT_TRUE(FileWriteAll(path, first));
        if (c.loaded_name_taken) {
            ASSERT_TRUE(FileWriteAll(path + ".loaded", "x"));
        }

        AutoloadScan scan;
        const int64_t now = WallClockSeconds() * 1000;
        AutoloadScanResult run = scan.Run(dir, c.delete_loaded, hooks, now);
        // A file that does not load is first taken for one still arriving: no line yet.
        EXPECT_EQ(run.retry_in_ms.has_value(), c.content != Content::kTorrent);
        if (c.content == Content::kHalfThenRest) {
            // The writer goes on in the same file, as a copy into the folder does.
            std::ofstream rest(path, std::ios::binary | std::ios::app);
            rest << bytes.substr(first.size());
        }
        // Later passes, the file unchanged for longer than it takes to settle.
        for (int pass = 0; pass < 3; ++pass)
            run = scan.Run(dir, c.delete_loaded, hooks, now + 10'000 + pass);
        EXPECT_FALSE(run.retry_in_ms.has_value());

        {
            std::lock_guard lock(EngineLock);
            EXPECT_EQ(fresh.engine->torrents.size(), c.torrents);
        }
        EXPECT_EQ(ListDirectory(dir), c.files_after);
        for (const char* line : {kLoadFailed, kRenameFailed}) {
            char text[1024];
            std::snprintf(text, sizeof text, line, path.c_str());
            EXPECT_EQ(LogCount(text), c.log == line ? c.log_count : 0) << text;
        }
    }
}

// A file larger than any .torrent is never read, however it goes on growing: no add, no
// quick retry, one line. Even a valid torrent padded past the bound stays where it is.
TEST_F(AutoloadTest, AFileLargerThanAnyTorrentIsNeitherReadNorRetried) {
    const std::string path = folder() + "/huge.torrent";
    ASSERT_TRUE(FileWriteAll(path, Fixture().Bencode()));
    std::filesystem::resize_file(path, kMaxTorrentFileSize + 1);
    int adds = 0;
    AutoloadHooks hooks = Hooks();
    hooks.add = [&, add = hooks.add](const std::string& file) {
        ++adds;
        return add(file);
    };
    AutoloadScan scan;
    const int64_t now = WallClockSeconds() * 1000;
    for (int pass = 0; pass < 4; ++pass) {
        // Still being written: it changes between the passes.
        std::filesystem::resize_file(path, (uint64_t{3} << 30) + pass);
        const AutoloadScanResult run = scan.Run(folder(), false, hooks, now + pass);
        EXPECT_FALSE(run.retry_in_ms.has_value()) << pass;
        EXPECT_EQ(run.loaded, 0);
    }
    EXPECT_EQ(adds, 0);
    EXPECT_EQ(TorrentCount(), 0u);
    EXPECT_EQ(ListDirectory(folder()), std::vector<std::string>{"huge.torrent"});
    EXPECT_EQ(LogCount("Unable to load '" + path + "' from the autoload folder: larger than " +
                       std::to_string(kMaxTorrentFileSize) + " bytes."),
              1);

    // Cut back to the torrent it holds, it is an ordinary file again and loads.
    std::filesystem::resize_file(path, Fixture().Bencode().size());
    EXPECT_EQ(scan.Run(folder(), false, hooks, now + 10).loaded, 1);
    EXPECT_EQ(adds, 1);
}

TEST_F(AutoloadTest, ADuplicateMergesItsTrackersAndIsRenamedLikeAnyLoadedFile) {
    ASSERT_TRUE(FileWriteAll(folder() + "/one.torrent", Fixture("http://127.0.0.1:1/a").Bencode()));
    ASSERT_TRUE(FileWriteAll(folder() + "/two.torrent", Fixture("http://127.0.0.1:1/b").Bencode()));
    AutoloadScan scan;
    EXPECT_EQ(scan.Run(folder(), false, Hooks(), WallClockSeconds() * 1000).loaded, 2);

    EXPECT_EQ(TorrentCount(), 1u);
    EXPECT_EQ(TrackerUrls(),
              (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}));
    EXPECT_EQ(ListDirectory(folder()),
              (std::vector<std::string>{"one.torrent.loaded", "two.torrent.loaded"}));
    EXPECT_EQ(ListDirectory(settings_dir()), std::vector<std::string>{"one.torrent"});
    EXPECT_EQ(g_settings.fd, 1);
}

TEST_F(AutoloadTest, AFolderThatAlsoHoldsTheCopiesKeepsThem) {
    // The copy lands beside the source as "a.1.torrent"; no pass may load or rename it.
    ASSERT_TRUE(FileWriteAll(folder() + "/a.torrent", Fixture().Bencode()));
    const AutoloadHooks hooks = EngineAutoloadHooks(*h.engine, folder());
    AutoloadScan scan;
    EXPECT_EQ(scan.Run(folder(), false, hooks, WallClockSeconds() * 1000).loaded, 1);
    EXPECT_EQ(scan.Run(folder(), false, hooks, WallClockSeconds() * 1000).loaded, 0);
    EXPECT_EQ(ListDirectory(folder()),
              (std::vector<std::string>{"a.1.torrent", "a.torrent.loaded"}));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(h.engine->torrents.at(0)->torrent_path, folder() + "/a.1.torrent");
}

TEST_F(AutoloadTest, AddingAKnownTorrentAgainMakesNoSecondCopy) {
    const std::string source = h.dir / "x.torrent";
    ASSERT_TRUE(FileWriteAll(source, Fixture().Bencode()));
    const AddTorrentResult first =
        AddTorrentFile(*h.engine, source, kAddQuiet, std::nullopt, settings_dir());
    const AddTorrentResult again =
        AddTorrentFile(*h.engine, source, kAddQuiet, std::nullopt, settings_dir());
    EXPECT_TRUE(first.ok && !first.duplicate);
    EXPECT_TRUE(again.ok && again.duplicate);
    EXPECT_EQ(again.serial, first.serial);
    EXPECT_EQ(TorrentCount(), 1u);
    EXPECT_EQ(ListDirectory(settings_dir()), std::vector<std::string>{"x.torrent"});
    EXPECT_EQ(g_settings.fd, 1);
}

TEST_F(AutoloadTest, AQuietAddOfABadFileLeavesTheMessageToTheCaller) {
    // The auto-load folder writes a line of its own; the terminal program prints the error.
    const std::string source = h.dir / "bad.torrent";
    ASSERT_TRUE(FileWriteAll(source, "d4:spam4:eggse"));
    const AddTorrentResult result =
        AddTorrentFile(*h.engine, source, kAddQuiet, std::nullopt, settings_dir());
    EXPECT_FALSE(result.ok);
    const std::string text = "Unable to load \"bad.torrent\". File is not a valid torrent file!";
    EXPECT_EQ(result.error, text);
    EXPECT_EQ(LogCount(text), 0);
}

TEST_F(AutoloadTest, CopiesGoToTheTorrentFilesFolderAndAnUnwritableOneAddsNothing) {
    const std::string source = h.dir / "x.torrent";
    ASSERT_TRUE(FileWriteAll(source, Fixture().Bencode()));
    g_settings.dir_torrent_files_flag = 1;
    g_settings.dir_torrent_files = h.dir / "no-such-folder";
    const AddTorrentResult refused =
        AddTorrentFile(*h.engine, source, kAddQuiet, std::nullopt, settings_dir());
    EXPECT_FALSE(refused.ok);
    const std::string line =
        "Unable to save .torrent to '" + (h.dir / "no-such-folder/x.torrent") + "'.";
    EXPECT_EQ(refused.error, line);
    EXPECT_GE(LogCount(line), 1);
    EXPECT_EQ(TorrentCount(), 0u);

    g_settings.dir_torrent_files = h.dir / "copies";
    ASSERT_EQ(CreateDirectories(g_settings.dir_torrent_files), kErrSuccess);
    EXPECT_TRUE(AddTorrentFile(*h.engine, source, kAddQuiet, std::nullopt, settings_dir()).ok);
    EXPECT_EQ(ListDirectory(g_settings.dir_torrent_files), std::vector<std::string>{"x.torrent"});
    EXPECT_TRUE(ListDirectory(settings_dir()).empty());
    EXPECT_EQ(g_settings.fd, 1);
}

// The notification: a file that arrives after the watch is armed is loaded at the next tick
// after it is complete; a folder made only later is watched once it exists.
TEST_F(AutoloadTest, FolderWatchLoadsWhatArrivesAndWaitsForAMissingFolder) {
    const std::string later = h.dir / "later";
    AutoloadFolder autoload;
    uint64_t now = 1'000'000;
    autoload.Watch(later, now);
    EXPECT_FALSE(autoload.watching());
    EXPECT_EQ(autoload.Tick(false, Hooks(), now).loaded, 0);

    ASSERT_EQ(CreateDirectories(later), kErrSuccess);
    ASSERT_TRUE(FileWriteAll(later + "/early.torrent", Fixture().Bencode()));
    now += AutoloadFolder::kRearmMs;
    EXPECT_EQ(autoload.Tick(false, Hooks(), now).loaded, 1);  // armed, and what is there loads
    EXPECT_TRUE(autoload.watching());
    EXPECT_EQ(autoload.Tick(false, Hooks(), now).loaded, 0);  // nothing new: no pass

    // Moved in complete from elsewhere, as a download or a copy tool finishes.
    const std::string outside = h.dir / "other.torrent";
    ASSERT_TRUE(FileWriteAll(outside, Fixture("http://127.0.0.1:1/other").Bencode()));
    ASSERT_EQ(::rename(outside.c_str(), (later + "/other.torrent").c_str()), 0);
    EXPECT_EQ(autoload.Tick(false, Hooks(), now).loaded, 1);
    EXPECT_EQ(ListDirectory(later),
              (std::vector<std::string>{"early.torrent.loaded", "other.torrent.loaded"}));

    // The folder goes away and comes back: it is watched again.
    std::filesystem::remove_all(later);
    EXPECT_EQ(autoload.Tick(false, Hooks(), now).loaded, 0);
    EXPECT_FALSE(autoload.watching());
    ASSERT_EQ(CreateDirectories(later), kErrSuccess);
    ASSERT_TRUE(
        FileWriteAll(later + "/back.torrent", Fixture("http://127.0.0.1:1/back").Bencode()));
    now += AutoloadFolder::kRearmMs;
    EXPECT_EQ(autoload.Tick(false, Hooks(), now).loaded, 1);
    EXPECT_TRUE(autoload.watching());

    // Switched off: nothing more is looked at.
    autoload.Watch(std::nullopt, now);
    ASSERT_TRUE(FileWriteAll(later + "/off.torrent", Fixture().Bencode()));
    EXPECT_EQ(autoload.Tick(false, Hooks(), now + 60'000).loaded, 0);
    EXPECT_FALSE(autoload.watching());
}

}  // namespace
}  // namespace kv
