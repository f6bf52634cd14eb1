// The General, Pieces, Speed and Logger panes, and the overview panel handing the shown pane
// its torrent, on a real engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <memory>
#include <mutex>
#include <string>

#include "engine/torrent.h"
#include "os/engine_lock.h"
#include "settings/settings.h"
#include "tests/support/engine_harness.h"
#include "ui/panes/detail_panes.h"
#include "ui/panes/general_pane.h"
#include "ui/panes/logger_pane.h"
#include "ui/panes/pane_list.h"
#include "ui/panes/pieces_pane.h"
#include "ui/panes/speed_pane.h"
#include "ui/window/overview_panel.h"
#include "util/log_store.h"
#include "util/speed_history.h"

namespace kv {
namespace {

using test::EngineHarness;
using test::TorrentFixture;

// One file of exactly 4 * 32768 bytes, so the torrent has four full pieces and no short last
// piece.
Torrent& AddFourPieces(EngineHarness& h) {
    TorrentFixture f;
    f.name = "four";
    f.piece_length = 32768;
    f.files = {{"a.bin", 4 * 32768}};
    return h.Add(f);
}

// Masks off alpha, leaving 0xRRGGBB, so the checks compare colour alone; the expected constants
// are masked the same way.
QRgb Pixel(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

TEST(GeneralPane, BarsShowHadPiecesAndAvailabilityInTheirColours) {
    EngineHarness h;
    Torrent& t = AddFourPieces(h);
    {
        // The picker is changed under EngineLock because the engine's threads share it.
        std::lock_guard lock(EngineLock);
        t.picker.MarkHad(PieceIndex{0});
        t.picker.MarkHad(PieceIndex{1});
    }
    // Pieces 0 and 1 of four are had at this point.
    GeneralPane pane(*h.engine);
    pane.resize(800, 340);
    pane.Show(t.serial);
    const QImage image = pane.grab().toImage();
    // The grabbed image may be in device pixels, so logical coordinates are scaled; at ratio 2,
    // point (10, 5) reads pixel (20, 10).
    const qreal ratio = image.devicePixelRatio();
    const auto at = [&](int x, int y) {
        return Pixel(image, static_cast<int>(x * ratio), static_cast<int>(y * ratio));
    };
    const QRect down = pane.downloaded_bar();
    const int low = down.bottom() - 3;  // in the piece map, below the progress strip
    // The left end lies over piece 0, which is had; the right end lies over piece 3, which is
    // missing.
    EXPECT_EQ(at(down.left() + 4, low), kBarHad & 0xFFFFFF);
    EXPECT_EQ(at(down.right() - 4, low), kBarMissing & 0xFFFFFF);
    // The strip: progress 500 of 1000 fills the left half.
    EXPECT_EQ(at(down.left() + 4, down.top() + 2), kBarHad & 0xFFFFFF);
    EXPECT_EQ(at(down.right() - 4, down.top() + 2), kBarMissing & 0xFFFFFF);
    const QRect avail = pane.availability_bar();
    const int mid = avail.center().y();
    EXPECT_EQ(at(avail.left() + 4, mid), kBarSomeoneHas & 0xFFFFFF);  // had counts as one copy
    EXPECT_EQ(at(avail.right() - 4, mid), kBarNobodyHas & 0xFFFFFF);

    // 2 of 4 pieces gives 50.0 %.
    EXPECT_EQ(pane.downloaded_text().toStdString(), "50.0 %");
    EXPECT_EQ(pane.values()[8].toStdString(), "inf");  // nothing downloaded: share ratio
    // Shown as piece count x piece length.
    EXPECT_EQ(pane.values()[17].toStdString(), "4 x 32.0 kB");
    // The test sets no tracker, so this address comes from the fixture's defaults.
    EXPECT_EQ(pane.values()[12].toStdString(), "http://127.0.0.1:1/announce");

    // Serial 0 empties every value field.
    pane.Show(0);
    for (const QString& value : pane.values())
        EXPECT_TRUE(value.isEmpty());
}

// A peer bitfield with all four pieces, and room for a single request, makes the picker start one
// partial piece. The pane must list that piece alone.
TEST(PiecesPane, ListsPartialPiecesWithTheirBlocks) {
    EngineHarness h;
    Torrent& t = AddFourPieces(h);
    {
        std::lock_guard lock(EngineLock);
        Bitfield everything(4);
        for (uint32_t i = 0; i < 4; ++i)
            everything.Set(i);
        // An array of one caps the picker at one block request.
        BlockRequest requests[1];
        ASSERT_EQ(t.picker.PickBlocks(everything, requests), 1u);
    }
    PiecesPane pane(*h.engine);
    pane.Show(t.serial);
    ASSERT_EQ(pane.list().model()->rowCount(), 1);
    const PartialPieceRow& row = pane.rows().front();
    // The piece splits into 2 blocks of 32768 / 2 = 16384 bytes, and none is complete because no
    // data has arrived.
    EXPECT_EQ(row.blocks, 2u);
    EXPECT_EQ(row.completed, 0u);
    const auto cell = [&](int column) {
        return pane.list().model()->index(0, column).data().toString().toStdString();
    };
    EXPECT_EQ(cell(kPiecesSize), "32.0 kB");
    EXPECT_EQ(cell(kPiecesBlockCount), "2");
    EXPECT_EQ(cell(kPiecesCompleted), "0");

    struct Case {
        uint8_t state;
        QRgb colour;
    };
    // Each state adds a flag to the one before, and each combination maps to its own colour.
    // Requested is light blue, end game is green, received is darker blue and written is full
    // blue.
    for (const Case& c :
         {Case{0, qRgb(255, 255, 255)}, Case{kBlockRequested, qRgb(192, 192, 255)},
          Case{kBlockRequested | kBlockEndGame, qRgb(192, 255, 192)},
          Case{kBlockRequested | kBlockReceived, qRgb(96, 96, 255)},
          Case{kBlockRequested | kBlockReceived | kBlockWritten, qRgb(0, 0, 255)}}) {
        EXPECT_EQ(BlockColour(c.state), c.colour) << int{c.state};
    }
    pane.Show(0);
    EXPECT_EQ(pane.list().model()->rowCount(), 0);
}

// The scale is the largest sample rounded up to a whole kilobyte. Samples of 900 give 1024; adding
// 5000 gives 5 * 1024 = 5120, since 5000 / 1024 is about 4.88.
TEST(SpeedPane, ScaleIsWholeKilobytesAndAtLeastOne) {
    SpeedHistory history;
    for (int i = 0; i < 8; ++i)
        history.Push(100, 900);
    history.Drain();
    EXPECT_EQ(SpeedGraphTop(history), 1024u);
    history.Push(5000, 10);
    history.Drain();
    EXPECT_EQ(SpeedGraphTop(history), 5120u);
    SpeedPane pane(history);
    pane.resize(400, 200);
    const QImage image = pane.grab().toImage();
    // The top-left pixel is the graph's background.
    EXPECT_EQ(Pixel(image, 2, 2), qRgb(0, 0, 64) & 0xFFFFFF);
}

TEST(LoggerPane, KeepsTheLatestLinesAndSwitchesTheMask) {
    LogStore store;
    store.Initialize(0, 0);
    for (int i = 0; i < 600; ++i)
        store.AddAt("line " + std::to_string(i), 0);
    LoggerPane pane(store);
    pane.resize(400, 200);
    pane.Show(0);
    ASSERT_EQ(pane.list().model()->rowCount(), 512);
    EXPECT_NE(pane.list().model()->index(511, 0).data().toString().toStdString().find("line 599"),
              std::string::npos);

    // Following the end: a user who scrolled up keeps their place until back at the end.
    pane.show();
    // Lets the shown list lay out, so the scroll bar has its range before it is read.
    QApplication::processEvents();
    QScrollBar* bar = pane.list().verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);
    store.AddAt("read while scrolled up", 0);
    pane.Sync();
    // Scrolled away from the end, a new line does not move the view.
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    store.AddAt("followed", 0);
    pane.Sync();
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());

    // The global mask is cleared for the checks and restored at the end, so later tests see the
    // value it had.
    const uint32_t saved = LoggerMask.exchange(0);
    pane.RunCommand(kLoggerVerbose);
    // Starting from 0, verbose sets the first constant with the second one's bits flipped, and a
    // second verbose leaves the first constant alone. Peer traffic then switches between 0 and
    // that constant.
    EXPECT_EQ(LoggerMask.load(), 0xFFFB7FF7u ^ 0x00048008u);
    pane.RunCommand(kLoggerVerbose);
    EXPECT_EQ(LoggerMask.load(), 0xFFFB7FF7u);
    pane.RunCommand(kLoggerPeerTraffic);
    EXPECT_EQ(LoggerMask.load(), 0u);
    pane.RunCommand(kLoggerPeerTraffic);
    EXPECT_EQ(LoggerMask.load(), 0xFFFB7FF7u);
    LoggerMask.store(saved);

    // Clear empties the list.
    pane.RunCommand(kLoggerClear);
    EXPECT_EQ(pane.list().model()->rowCount(), 0);
    pane.Hide();
}

// A pane that counts what the panel asks of it.
class CountingPane final : public DetailPane {
  public:
    using DetailPane::DetailPane;
    // Records each Show call and the serial it was given, so the test can see which pane the panel
    // refreshes.
    void Show(uint64_t serial) override {
        ++shows;
        last = serial;
    }
    void Hide() override { ++hides; }
    int shows = 0;
    int hides = 0;
    uint64_t last = 0;
};

// The panel builds panes through the factory: the shown tab's pane at once, and the others on
// first selection. Only the visible pane is given the current torrent, including on Refresh.
TEST(OverviewPanelPanes, OnlyTheShownPaneIsRefreshedWithTheCurrentTorrent) {
    // The global setting is set before the panel is built.
    g_settings.show_details = 1;
    OverviewPanel panel([](int) {});
    panel.resize(800, 600);
    std::vector<CountingPane*> made(6, nullptr);
    panel.SetPaneFactory([&](int tab, QWidget* parent) {
        made[static_cast<size_t>(tab)] = new CountingPane(parent);
        return made[static_cast<size_t>(tab)];
    });
    ASSERT_NE(made[0], nullptr);  // the shown tab's blank page was replaced at once
    EXPECT_EQ(made[3], nullptr);  // others wait for their first use
    // The current torrent's serial reaches the shown pane.
    panel.SetCurrentTorrent(7);
    EXPECT_EQ(made[0]->last, 7u);
    // Switching tabs hides the old pane once and shows the new one with the same serial.
    panel.SelectTab(3);
    ASSERT_NE(made[3], nullptr);
    EXPECT_EQ(made[0]->hides, 1);
    EXPECT_EQ(made[3]->last, 7u);
    const int general_shows = made[0]->shows;
    panel.Refresh();
    panel.Refresh();
    EXPECT_EQ(made[0]->shows, general_shows);  // hidden: no work
    // 3 shows: one when the tab was selected, plus one for each of the two Refresh calls.
    EXPECT_EQ(made[3]->shows, 3);
}

}  // namespace
}  // namespace kv
