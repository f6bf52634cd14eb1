// The Files pane on a real engine: its rows, sorting, priorities reaching the part file, and
// "Open" with its question.
#include "ui/panes/files_pane.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QItemSelectionModel>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/engine_lock.h"
#include "os/file.h"
#include "settings/settings.h"
#include "tests/support/engine_harness.h"
#include "ui/panes/pane_list.h"

namespace kv {
namespace {

using test::EngineHarness;
using test::TorrentFixture;

// Each test starts from no saved file-list layout. Opening is recorded and fails for any path
// containing "missing", the question is counted and answered with `answer`, and notices are
// counted.
class FilesPaneTest : public testing::Test {
  protected:
    void SetUp() override {
        // Cleared so that a layout saved by one test cannot shape the next test's pane.
        g_settings.lv_files.clear();
        pane = std::make_unique<FilesPane>(*h.engine);
        pane->resize(900, 300);
        pane->SetOpener([this](const std::string& path) {
            opened.push_back(path);
            return path.find("missing") == std::string::npos;
        });
        pane->SetQuestion([this] {
            ++questions;
            return answer;
        });
        pane->SetNotice([this] { ++notices; });
    }

    // Builds a torrent of 262144-byte pieces; `complete` is passed to the harness.
    Torrent& Add(std::vector<test::FixtureFile> files, bool complete) {
        TorrentFixture f;
        f.name = "files";
        f.piece_length = 262144;
        f.files = std::move(files);
        return h.Add(f, complete);
    }

    std::string Cell(int position, int column) const {
        return pane->list().model()->index(position, column).data().toString().toStdString();
    }
    // Row names in display order, each followed by a space.
    std::string Names() const {
        std::string names;
        for (int i = 0; i < pane->list().model()->rowCount(); ++i)
            names += Cell(i, kFilesName) + " ";
        return names;
    }
    // Selects whole rows, replacing any earlier selection.
    void Select(const std::vector<int>& positions) {
        QItemSelection selection;
        for (int position : positions) {
            selection.select(pane->list().model()->index(position, 0),
                             pane->list().model()->index(position, kFilesColumnCount - 1));
        }
        pane->list().selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    EngineHarness h;
    std::unique_ptr<FilesPane> pane;
    std::vector<std::string> opened;
    int questions = 0;
    int notices = 0;
    bool answer = true;
};

// a.bin at 524288 bytes fills pieces 0 and 1, so b.bin starts at piece 2 and its 100000 bytes fit
// in that piece. c.bin is empty.
TEST_F(FilesPaneTest, RowsShowSizesDonePiecesAndPriority) {
    const Torrent& t = Add({{"a.bin", 524288}, {"b.bin", 100000}, {"c.bin", 0}}, true);
    pane->Show(t.serial);
    ASSERT_EQ(pane->list().model()->rowCount(), 3);
    EXPECT_EQ(Cell(0, kFilesName), "a.bin");
    EXPECT_EQ(Cell(0, kFilesDone), "512.0 kB");
    EXPECT_EQ(Cell(0, kFilesPercent), "100.0 %");
    EXPECT_EQ(Cell(0, kFilesFirstPiece), "0");
    EXPECT_EQ(Cell(0, kFilesPieceCount), "2");
    EXPECT_EQ(Cell(1, kFilesFirstPiece), "2");
    EXPECT_EQ(Cell(1, kFilesPieceCount), "1");
    EXPECT_EQ(Cell(2, kFilesPercent), "100.0 %");  // an empty file counts as done
    EXPECT_EQ(Cell(0, kFilesPriority), "normal");
    EXPECT_EQ(Cell(0, kFilesPieces), "");  // drawn, no text

    pane->Show(0);
    EXPECT_EQ(pane->list().model()->rowCount(), 0);
}

TEST_F(FilesPaneTest, DoneCountsOnlyTheFilesBytesOfHadPieces) {
    Torrent& t = Add({{"a.bin", 300000}, {"b.bin", 300000}}, false);
    {
        std::lock_guard lock(EngineLock);
        t.picker.MarkHad(PieceIndex{1});  // bytes 262144 .. 524287: 37856 of a, 224288 of b
    }
    pane->Show(t.serial);
    // Piece 1 covers bytes 262144 to 524287, so a.bin gets 300000 - 262144 = 37856 done bytes and
    // b.bin gets 524288 - 300000 = 224288.
    EXPECT_EQ(pane->rows()[0].done, 300000u - 262144u);
    EXPECT_EQ(pane->rows()[1].done, 524288u - 300000u);
    // 37856 / 300000 is 12.62 %, shown with one decimal.
    EXPECT_EQ(Cell(0, kFilesPercent), "12.6 %");
}

// The files are defined as b, c, a but first listed by name. The first click on Size puts the
// largest first (3000, 2000, 1000), and the second click reverses that.
TEST_F(FilesPaneTest, SortsLargerFirstAndByPathAndReverses) {
    const Torrent& t = Add({{"b.bin", 1000}, {"c.bin", 3000}, {"a.bin", 2000}}, false);
    pane->Show(t.serial);
    EXPECT_EQ(Names(), "a.bin b.bin c.bin ");
    pane->list().SortByColumn(kFilesSize);
    EXPECT_EQ(Names(), "c.bin a.bin b.bin ");
    pane->list().SortByColumn(kFilesSize);
    EXPECT_EQ(Names(), "b.bin a.bin c.bin ");

    // The layout, sort byte included, lives in lv_files for the next start.
    pane->list().SetColumnShown(kFilesFirstPiece, true);
    // Writes into g_settings.lv_files, which the new pane below reads when it is built.
    pane->SaveLayout();
    FilesPane again(*h.engine);
    // The sort byte holds the Size column with 0x80 set, as the second click left it.
    EXPECT_EQ(again.list().sort(), 0x80 | kFilesSize);
    EXPECT_TRUE(again.list().ColumnShown(kFilesFirstPiece));
    // A column that was never shown stays hidden.
    EXPECT_FALSE(again.list().ColumnShown(kFilesMode));
}

// Skipping a file moves its bytes into the part file, and raising its priority brings them back
// out. The pane's text and the storage's atomic fields must both follow.
TEST_F(FilesPaneTest, PriorityCommandsGoThroughTheEngineAndThePartFile) {
    Torrent& t = Add({{"a.bin", 300000}, {"b.bin", 300000}}, false);
    pane->Show(t.serial);
    Select({0});
    pane->RunCommand(kFilesSkip);
    EXPECT_EQ(Cell(0, kFilesPriority), "skip");
    // The skipped file's bytes now belong in the part file; the disk thread moves it there.
    ASSERT_TRUE(h.WaitFor([&] { return t.storage->files()[0].in_part_file.load(); }));
    {
        std::lock_guard lock(EngineLock);
        // The picker's skipped-byte count is read under EngineLock.
        EXPECT_GT(t.picker.skipped_bytes(), 0u);
    }
    Select({0, 1});
    pane->RunCommand(kFilesHigh);
    EXPECT_EQ(Cell(0, kFilesPriority), "high");
    EXPECT_EQ(Cell(1, kFilesPriority), "high");
    // High is stored in the storage's file entry as 12.
    EXPECT_EQ(t.storage->files()[1].priority.load(), 12);
    // Once a.bin is no longer skipped, the disk thread moves its bytes out of the part file.
    ASSERT_TRUE(h.WaitFor([&] { return !t.storage->files()[0].in_part_file.load(); }));
}

// Rows are sorted by name: missing.txt, notes.txt, run.sh, setup.EXE. run.sh and setup.EXE run
// when opened, so a single question covers both.
TEST_F(FilesPaneTest, OpenAsksOnceBeforeFilesThatRunAndTellsFailuresOnce) {
    const Torrent& t =
        Add({{"notes.txt", 10}, {"setup.EXE", 10}, {"run.sh", 10}, {"missing.txt", 10}}, false);
    pane->Show(t.serial);
    Select({0, 1, 2, 3});
    answer = true;
    // Answered yes: all four files are opened, and missing.txt's failure gives one notice.
    pane->RunCommand(kFilesOpen);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(opened.size(), 4u);
    EXPECT_EQ(notices, 1);

    opened.clear();
    answer = false;
    pane->RunCommand(kFilesOpen);
    EXPECT_EQ(questions, 2);
    // In list order: missing.txt, notes.txt, then run.sh's question stops the command.
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(notices, 1);
}

// The kind is judged from the file name's extension in any letter case, never from a directory's
// name. A name without a known extension runs only when it has the execute bit.
TEST(FileRunsWhenOpened, KindsAndTheExecuteBit) {
    struct Case {
        const char* path;
        bool runs;
    };
    for (const Case& c :
         {Case{"/x/a.exe", true}, Case{"/x/a.Desktop", true}, Case{"/x/a.AppImage", true},
          Case{"/x/a.py", true}, Case{"/x/a.txt", false}, Case{"/x/noext", false},
          Case{"/x.sh/noext", false}}) {
        EXPECT_EQ(FileRunsWhenOpened(c.path), c.runs) << c.path;
    }
    test::TempDir dir;
    const std::string tool = dir / "tool";
    ASSERT_TRUE(FileWriteAll(tool, "#!/bin/sh\n"));
    // A shebang line alone is not enough; without the execute bit the file does not run.
    EXPECT_FALSE(FileRunsWhenOpened(tool));
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    EXPECT_TRUE(FileRunsWhenOpened(tool));
}

}  // namespace
}  // namespace kv
