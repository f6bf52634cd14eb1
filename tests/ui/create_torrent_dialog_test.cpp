// The creation dialog on a running engine's disk and network threads: the .torrent it writes
// is the one kavolin-cli create makes of the same input, seeding is handed the data's path,
// the input checks, and Cancel or closing the window while hashing write nothing.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bencode/metainfo.h"
#include "cli/cli_create.h"
#include "engine/creation_source.h"
#include "engine/torrent_creator.h"
#include "os/file.h"
#include "platform/string_table.h"
#include "tests/support/engine_harness.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/create_torrent_dialog.h"

namespace kv {
namespace {

// Byte i is ((i * 131 + seed) >> 3) cut to a char, so each file's content is fixed from run to run
// and differs by seed; for example i = 1 and seed = 1 give 132 >> 3 = 16.
void WriteBytes(const std::string& path, size_t size, uint8_t seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed) >> 3);
    std::ofstream(path, std::ios::binary) << data;
}

// Stands in for the dialog's user-facing hooks. Each warning or error text is kept, each save-as
// request is noted and answered with save_path, and each seeding hand-over is recorded as "torrent
// <- data".
struct Recorder {
    CreateTorrentDialog::Hooks Hooks() {
        CreateTorrentDialog::Hooks hooks;
        hooks.warning = [this](const std::string& text) { warnings.push_back(text); };
        // Errors go to the same list as warnings, so an expectation on warnings covers both kinds.
        hooks.error = [this](const std::string& text) { warnings.push_back(text); };
        // Every many-files question is answered no.
        hooks.ask_many_files = [] { return false; };
        hooks.save_as = [this](const std::string& suggested) {
            suggestions.push_back(suggested);
            // save_path is read when the hook runs, not when Hooks() builds it.
            return std::optional<std::string>(save_path);
        };
        hooks.seed = [this](const std::string& torrent, const std::string& data) {
            seeded.push_back(torrent + " <- " + data);
        };
        return hooks;
    }
    std::string save_path;
    std::vector<std::string> warnings, suggestions, seeded;
};

// Each test gets a fresh temporary directory. share/ holds a.bin (300000 bytes), sub/b.bin (70001
// bytes) and .hidden (10 bytes), which is three files in two levels.
class CreateTorrentDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        source = dir / "share";
        ASSERT_TRUE(CreateDirectories(source + "/sub") == kErrSuccess);
        WriteBytes(source + "/a.bin", 300'000, 1);
        // Neither size is a multiple of 32768, so the last piece of the chosen length is a short
        // one.
        WriteBytes(source + "/sub/b.bin", 70'001, 2);
        WriteBytes(source + "/.hidden", 10, 3);
        // The dialog's output goes here; the cancel test checks that no file ever appears at this
        // path.
        recorder.save_path = dir / "dialog.torrent";
    }

    test::TempDir dir;
    std::string source;
    Recorder recorder;
};

// Fills every field and clicks Create, then checks the busy state while hashing runs and waits for
// a successful jobEnded. It then makes a torrent from the same options with the command-line
// creator and compares the two info hashes.
TEST_F(CreateTorrentDialogTest, WritesTheSameInfoHashAsTheTerminalProgramAndSeeds) {
    test::EngineHarness harness;
    ASSERT_TRUE(harness.StartNetworkThread());
    CreateTorrentDialog dialog(*harness.disk, recorder.Hooks(), nullptr);
    dialog.source_edit()->setText(QString::fromStdString(source));
    dialog.tracker_edit()->setText("http://127.0.0.1:6969/announce");
    dialog.comment_edit()->setText("made in a test");
    dialog.piece_list()->setCurrentIndex(1);  // 32 kB
    dialog.private_box()->setChecked(true);
    dialog.seed_box()->setChecked(true);
    QSignalSpy ended(&dialog, &CreateTorrentDialog::jobEnded);
    dialog.create_button()->click();
    // The click returns while hashing still runs on the engine's threads, so the dialog is busy
    // and its inputs are greyed.
    EXPECT_TRUE(dialog.busy());
    EXPECT_FALSE(dialog.source_edit()->isEnabled());
    // While busy, the close button shows string 6 from the string table; after the job it shows
    // string 8.
    EXPECT_EQ(dialog.close_button()->text(), QString::fromUtf8(Str(6)));
    // The first argument of the first emission is the success flag.
    ASSERT_TRUE(ended.wait(test::kWaitMs));
    EXPECT_TRUE(ended.front().front().toBool());
    EXPECT_TRUE(recorder.warnings.empty());
    // The suggested name is the source folder's last path component plus ".torrent".
    EXPECT_EQ(recorder.suggestions, std::vector<std::string>{"share.torrent"});
    // Seeding gets the saved .torrent path and the source directory as the data path.
    EXPECT_EQ(recorder.seeded, std::vector<std::string>{recorder.save_path + " <- " + source});
    EXPECT_TRUE(dialog.source_edit()->isEnabled());
    EXPECT_EQ(dialog.close_button()->text(), QString::fromUtf8(Str(8)));

    CreateOptions options;
    options.source = source;
    options.output = dir / "cli.torrent";
    options.trackers = {"http://127.0.0.1:6969/announce"};
    options.comment = "made in a test";
    // This is the same index that was chosen in the dialog's piece list, so both sides use one
    // piece length.
    options.piece_choice = 1;
    options.private_torrent = true;
    options.run.quiet = true;
    ASSERT_EQ(RunCreate(options).exit_code, 0);

    const std::unique_ptr<Metainfo> ours = TorrentLoad(recorder.save_path);
    const std::unique_ptr<Metainfo> theirs = TorrentLoad(options.output);
    ASSERT_TRUE(ours && theirs);
    // The info hash covers the info dictionary. Equal hashes therefore mean both wrote the same
    // files, piece hashes and private flag; the tracker and comment sit outside it.
    EXPECT_EQ(ours->info_hash, theirs->info_hash);
    // Three entries: the hidden file is included.
    EXPECT_EQ(ours->files.size(), 3u);
}

TEST_F(CreateTorrentDialogTest, RefusedInputNamesTheProblemAndFocusesIt) {
    test::EngineHarness harness;
    struct Case {
        std::string source;
        const char* tracker;
        std::string warning;
        bool tracker_focus;
    } const cases[] = {
        {"", "http://127.0.0.1/announce", kCreationNoPathText, false},
        {dir / "missing", "http://127.0.0.1/announce",
         "The file or directory '" + (dir / "missing") +
             "' cannot be found. Please enter a "
             "different filename.",
         false},
        {source, "HTTP://127.0.0.1/announce", kCreationTrackerText, true},
        {source, "udp://127.0.0.1:1/announce", kCreationTrackerText, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.tracker);
        Recorder recorder;
        CreateTorrentDialog dialog(*harness.disk, recorder.Hooks(), nullptr);
        dialog.source_edit()->setText(QString::fromStdString(c.source));
        dialog.tracker_edit()->setText(c.tracker);
        dialog.Create();
        EXPECT_FALSE(dialog.busy());
        EXPECT_EQ(recorder.warnings, std::vector<std::string>{c.warning});
        // Focus goes to the tracker edit only for tracker faults; path faults focus the source
        // edit.
        EXPECT_EQ(dialog.focusWidget(),
                  c.tracker_focus ? dialog.tracker_edit() : dialog.source_edit());
        EXPECT_TRUE(dialog.create_button()->isEnabled());
    }
}

// Runs twice, once through the Cancel button and once by closing the window. The fixture's
// Recorder is shared by both runs, so the final checks cover both.
TEST_F(CreateTorrentDialogTest, CancelAndClosingWhileHashingWriteNothing) {
    for (const bool close_window : {false, true}) {
        SCOPED_TRACE(close_window ? "window closed" : "Cancel");
        // The disk thread starts only after the cancel, so the job is surely still hashing.
        test::EngineHarness harness(false);
        ASSERT_TRUE(harness.StartNetworkThread());
        CreateTorrentDialog dialog(*harness.disk, recorder.Hooks(), nullptr);
        // The dialog is shown so that its visibility after close() can be checked.
        dialog.show();
        dialog.source_edit()->setText(QString::fromStdString(source));
        dialog.tracker_edit()->setText("http://127.0.0.1/announce");
        QSignalSpy ended(&dialog, &CreateTorrentDialog::jobEnded);
        dialog.Create();
        ASSERT_TRUE(dialog.busy());
        if (close_window) {
            dialog.close();
            EXPECT_TRUE(dialog.isVisible());  // until the reads are back
        } else {
            dialog.close_button()->click();
        }
        // Starting the disk lets the outstanding reads finish, and only then does the job end,
        // with failure.
        harness.StartDisk();
        ASSERT_TRUE(ended.wait(test::kWaitMs));
        EXPECT_FALSE(ended.front().front().toBool());
        EXPECT_FALSE(dialog.busy());
        // Cancel leaves the window open; a close made while hashing hides it once the job has
        // ended.
        EXPECT_EQ(dialog.isVisible(), !close_window);
        EXPECT_TRUE(dialog.create_button()->isEnabled());
    }
    // Neither run reached save-as, so no file was written.
    EXPECT_TRUE(recorder.suggestions.empty());
    EXPECT_TRUE(recorder.warnings.empty());
    EXPECT_FALSE(PathExists(recorder.save_path));
}

}  // namespace
}  // namespace kv
