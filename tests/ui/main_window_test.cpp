// The main window and its overview panel on a running engine: menu and tray commands, the
// status bar, the hand-over from a later start, the splitter, the placement blob and the exit
// path, driven through the widgets as a user would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "frontend/hand_over.h"
#include "frontend/startup.h"
#include "os/engine_lock.h"
#include "os/file_ops.h"
#include "platform/string_table.h"
#include "settings/schedule.h"
#include "settings/settings.h"
#include "settings/settings_apply.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_fixture.h"
#include "ui/toolkit/app_style.h"
#include "ui/toolkit/bar_bitmap.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/image_strip.h"
#include "ui/toolkit/object_timer.h"
#include "ui/toolkit/scroll_box.h"
#include "ui/toolkit/splitter_position.h"
#include "ui/torrent_list/torrent_list_columns.h"
#include "ui/torrent_list/torrent_list_view.h"
#include "ui/window/desktop_opener.h"
#include "ui/window/main_window.h"
#include "ui/window/overview_panel.h"
#include "ui/window/search_engines.h"
#include "ui/window/status_bar_parts.h"
#include "ui/window/status_texts.h"
#include "ui/window/tray_icon.h"
#include "ui/window/window_commands.h"
#include "ui/window/window_placement.h"
#include "util/front_end.h"

namespace kv {
namespace {

constexpr int kWaitMs = 15000;

std::string WriteTorrent(const std::string& path, const test::TorrentFixture& fixture) {
    std::ofstream(path, std::ios::binary) << fixture.Bencode();
    return path;
}

size_t TorrentCount(Engine& engine) {
    std::lock_guard lock(EngineLock);
    return engine.torrents.size();
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void startupFileIsAddedOnTheFirstTick();
    void storedPlacementIsPulledOntoTheScreen();
    void placementIsRecordedOnResize();
    void statusTextsFollowTheState();
    void pauseAndResumeAllReachTheEngine();
    void accelerators();
    void settingsAreSavedSoonAfterABurstOfChanges();
    void laterStartHandsItsPathOver();
    void splitterKeepsItsLimits();
    void searchOpensTheEnginesAddress();
    void withoutABrowserAMessageSaysSo();
    void toolbarGreysAsTheContextMenuDoes();
    void shiftF10OpensTheContextMenu();
    void narrowWindowKeepsStartPauseStopBeforeTheSearch();
    void trayAndBalloons();
    void statusBarShowsTheLimitInForce();
    void toolkitPieces();
    void exitSavesResumeAndEnds();

  private:
    std::unique_ptr<test::TempDir> dir_;
    std::unique_ptr<StartupState> state_;
    std::unique_ptr<MainWindow> window_;
    std::atomic<bool> ended_{false};
    std::string first_torrent_;
};

void MainWindowTest::initTestCase() {
    dir_ = std::make_unique<test::TempDir>();
    const std::string run = *dir_ / "run";
    ::mkdir(run.c_str(), 0700);
    ::mkdir((*dir_ / "settings").c_str(), 0700);
    ::mkdir((*dir_ / "data").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (*dir_ / "share").c_str(), 1);
    // Nobody is at the screen: every question takes its default answer.
    SetPromptHandler([](const Prompt& prompt) { return prompt.default_answer; });

    state_ = std::make_unique<StartupState>();
    state_->settings_dir_override = *dir_ / "settings";
    state_->setting_overrides = {
        {"upnp", "0"},
        {"check_update", "0"},
        {"check_assoc_on_start", "0"},
        {"bind_ip", "127.0.0.1"},
        {"bind_port", std::to_string(test::FreePort())},
        {"confirm_exit", "0"},
        {"activate_on_file", "1"},
        {"dir_active_download_flag", "1"},
        {"dir_active_download", *dir_ / "data"},
    };
    CommandLine command_line;
    command_line.startup_file = WriteTorrent(*dir_ / "startup.torrent", test::SmallSingleFile(3));
    QCOMPARE(StartupSteps(*state_, command_line), 0);

    // A placement partly off the offscreen platform's 800 x 600 screen.
    WindowPlacement placement;
    placement.x = 700;
    placement.y = -40;
    placement.width = 500;
    placement.height = 400;
    StoreWindowPlacement(g_settings, placement);
    g_settings.mainwnd_split = 100;

    ApplyAppStyle(*qApp);
    QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 750);

    window_ =
        std::make_unique<MainWindow>(FrontEndContextOf(*state_), [this](int) { ended_ = true; });
    window_->Create();
    SetPromptHandler([](const Prompt& prompt) { return prompt.default_answer; });
    state_->hand_over_receiver = ListenForLaterStarts(state_->hand_over_inbox);
    QVERIFY(state_->hand_over_receiver != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

    first_torrent_ = WriteTorrent(*dir_ / "movie.torrent", test::SmallSingleFile());
    QVERIFY(window_->AddTorrent(first_torrent_, 0).ok);
}

void MainWindowTest::startupFileIsAddedOnTheFirstTick() {
    Engine& engine = state_->runtime.engine();
    QTRY_COMPARE_WITH_TIMEOUT(TorrentCount(engine), size_t{2}, kWaitMs);
    std::lock_guard lock(EngineLock);
    bool found = false;
    for (const auto& t : engine.torrents)
        found |= TorrentName(*t) == "movie3.bin";
    QVERIFY(found);
}

void MainWindowTest::storedPlacementIsPulledOntoTheScreen() {
    // The platform may add its frame above; the clamped corner is what the window asked for.
    QCOMPARE(window_->geometry().x(), 300);
    QVERIFY(window_->geometry().y() >= 0 && window_->geometry().y() < 40);
    QCOMPARE(window_->geometry().size(), QSize(500, 400));

    struct Case {
        WindowPlacement in;
        int x, y;
    };
    const Case cases[] = {
        {{-50, -20, 400, 300, 0}, 0, 0},      // never left of or above the corner
        {{700, 500, 400, 300, 0}, 400, 300},  // right and bottom edges back on screen
        {{100, 50, 1000, 700, 0}, 0, 0},      // larger than the screen: the corner wins
        {{30, 40, 0, 0, 0}, 30, 40},          // nothing stored: left alone
    };
    for (const Case& c : cases) {
        const WindowPlacement out = ClampPlacement(c.in, 800, 600);
        QCOMPARE(out.x, c.x);
        QCOMPARE(out.y, c.y);
        QCOMPARE(out.width, c.in.width);
    }
}

void MainWindowTest::placementIsRecordedOnResize() {
    window_->setGeometry(20, 30, 640, 480);
    QTRY_COMPARE_WITH_TIMEOUT(ReadWindowPlacement(g_settings).width, uint16_t{640}, kWaitMs);
    WindowPlacement stored = ReadWindowPlacement(g_settings);
    QCOMPARE(stored.x, int16_t{20});
    QCOMPARE(stored.y, int16_t{30});
    QCOMPARE(stored.height, uint16_t{480});
    QCOMPARE(stored.flags & (kPlacementMaximized | 2), 0);

    // The blob is 10 bytes, little-endian, and reads back as it was written.
    WindowPlacement odd;
    odd.x = -3;
    odd.y = 300;
    odd.width = 1234;
    odd.height = 777;
    odd.flags = kPlacementMaximized | kPlacementHiddenToTray;
    Settings settings;
    StoreWindowPlacement(settings, odd);
    QCOMPARE(settings.mainwnd[0], uint8_t{0xFD});
    QCOMPARE(settings.mainwnd[1], uint8_t{0xFF});
    const WindowPlacement back = ReadWindowPlacement(settings);
    QCOMPARE(back.x, odd.x);
    QCOMPARE(back.y, odd.y);
    QCOMPARE(back.width, odd.width);
    QCOMPARE(back.height, odd.height);
    QCOMPARE(back.flags, odd.flags);
}

void MainWindowTest::statusTextsFollowTheState() {
    QCOMPARE(DiskAndScheduleText(true, kScheduleTurnOff), std::string("Disk overloaded"));
    QCOMPARE(DiskAndScheduleText(false, kScheduleFullSpeed), std::string());
    QCOMPARE(DiskAndScheduleText(false, kScheduleLimited), std::string("Limited by scheduler"));
    QCOMPARE(DiskAndScheduleText(false, kScheduleTurnOff), std::string("Stopped by scheduler"));

    struct Case {
        NetworkState state;
        const char* text;
    };
    const Case cases[] = {
        {{false, true, 4000, 3, 99}, "Listen error"}, {{true, true, 4000, 0, 0}, "UPnP(4000)"},
        {{true, true, 4000, 1, 0}, "UPnP(4000) OK"},  {{true, false, 4000, 0, 50}, ""},
        {{true, false, 0, 0, 51}, "NAT error"},       {{true, true, 0, 2, 5}, ""},
        {{true, false, 0, 2, 6}, "Network OK"},
    };
    for (const Case& c : cases)
        QCOMPARE(NetworkStateText(c.state), std::string(c.text));
    QCOMPARE(RateMenuText(0), std::string("Unlimited"));
    QCOMPARE(RateMenuText(150), std::string("150 kB/s"));
    const auto edges = StatusPartRightEdges(1000);
    QCOMPARE(edges[0], 460);
    QCOMPARE(edges[3], 820);
    QCOMPARE(StatusPartRightEdges(1000, 2.0)[2], 320);  // larger fonts widen the parts
    QCOMPARE(StatusPartRightEdges(1000, 0.5)[2], 660);  // but never narrow them

    // The live bar: listening, no UPnP, nothing accepted yet, nothing moved.
    window_->Refresh();
    QCOMPARE(window_->status_parts().Text(1), QString());
    QCOMPARE(window_->status_parts().Text(2), QString());
    QVERIFY(window_->status_parts().Text(3).startsWith(QStringLiteral("U: ")));
    QVERIFY(window_->status_parts().Text(4).contains(QStringLiteral("(total: ")));
    // The download part ends at the bar's right edge.
    QCOMPARE(window_->status_parts().PartAt(window_->status_parts().width() - 1),
             kStatusPartDownload);
}

void MainWindowTest::pauseAndResumeAllReachTheEngine() {
    auto paused = [this] {
        std::lock_guard lock(EngineLock);
        Engine& engine = state_->runtime.engine();
        return !engine.torrents.empty() && (engine.torrents.front()->state & kStatePaused);
    };
    QVERIFY(!paused());
    // The tray menu carries both commands.
    window_->tray().actions().at(kCmdPauseAll)->trigger();
    QVERIFY(paused());
    window_->tray().actions().at(kCmdResumeAll)->trigger();
    QVERIFY(!paused());
    // Every command is offered, in the menu and on the toolbar.
    for (const int command : {kCmdAddTorrent, kCmdPreferences, kCmdAbout, kCmdCreateTorrent,
                              kCmdAddFromUrl, kCmdDebugInfo, kCmdCheckUpdates})
        QVERIFY(window_->menu_actions().at(command)->isEnabled());
    for (QAction* action : window_->panel().main_toolbar()->actions()) {
        const int command = action->data().toInt();
        if (command < kCmdTorrentStop || command > kCmdTorrentOpenFolder) {
            // (A hidden button, left out of a narrow toolbar, reads as disabled.)
            QVERIFY2(action->isEnabled() || !action->isVisible(), qPrintable(action->text()));
        }
    }
}

// A crash after a change loses nothing: settings.dat is written once, a few seconds after the
// last change of a burst, not only at exit.
void MainWindowTest::settingsAreSavedSoonAfterABurstOfChanges() {
    const std::string file = *dir_ / "settings/settings.dat";
    ::unlink(file.c_str());
    const uint8_t shown = g_settings.show_status;
    window_->Command(kCmdShowStatus);
    window_->Command(kCmdShowStatus);
    window_->Command(kCmdShowStatus);
    QVERIFY(!PathSize(file).has_value());  // not yet: the burst may go on
    QTRY_VERIFY_WITH_TIMEOUT(PathSize(file).has_value(), MainWindow::kSettingsSaveDelayMs * 4);
    QCOMPARE(g_settings.show_status, static_cast<uint8_t>(!shown));
    window_->Command(kCmdShowStatus);
}

void MainWindowTest::accelerators() {
    // The desktop's own: Ctrl+O adds a torrent, Ctrl+Q quits.
    QCOMPARE(window_->menu_actions().at(kCmdAddTorrent)->shortcut(), QKeySequence("Ctrl+O"));
    QCOMPARE(window_->menu_actions().at(kCmdExit)->shortcut(), QKeySequence("Ctrl+Q"));
    const uint8_t toolbar = g_settings.show_toolbar;
    const uint8_t status = g_settings.show_status;
    window_->activateWindow();
    QTest::keyClick(window_.get(), Qt::Key_F4);
    QCOMPARE(g_settings.show_toolbar, uint8_t(!toolbar));
    QTRY_COMPARE_WITH_TIMEOUT(window_->panel().main_toolbar()->isVisible(), !toolbar, kWaitMs);
    QTest::keyClick(window_.get(), Qt::Key_F4);
    QCOMPARE(g_settings.show_toolbar, toolbar);
    QTest::keyClick(window_.get(), Qt::Key_F6);
    QCOMPARE(g_settings.show_status, uint8_t(!status));
    QCOMPARE(window_->statusBar()->isVisible(), !status);
    QTest::keyClick(window_.get(), Qt::Key_F6);
    QCOMPARE(g_settings.show_status, status);
    // F8 opens the preferences, modal over the window.
    QString opened;
    QTimer::singleShot(0, [&] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            opened = modal->windowTitle();
            modal->reject();
        }
    });
    QTest::keyClick(window_.get(), Qt::Key_F8);
    QCOMPARE(opened, QString::fromUtf8(Str(44)));
}

void MainWindowTest::laterStartHandsItsPathOver() {
    Engine& engine = state_->runtime.engine();
    const std::string second = WriteTorrent(*dir_ / "album.torrent", test::SmallMultiFile());
    const size_t before = TorrentCount(engine);

    std::atomic<int> delivered{-1};
    std::thread later([&] {
        CommandLine command_line;
        command_line.startup_file = second;
        delivered = HandOverToRunningInstance(command_line) ? 1 : 0;
    });
    QTRY_COMPARE_WITH_TIMEOUT(TorrentCount(engine), before + 1, kWaitMs);
    later.join();
    QCOMPARE(delivered.load(), 1);

    // A start without a path only brings the hidden window back.
    window_->HideToTray();
    QVERIFY(!window_->isVisible());
    std::thread bare([] { (void)HandOverToRunningInstance(CommandLine{}); });
    QTRY_VERIFY_WITH_TIMEOUT(window_->isVisible(), kWaitMs);
    bare.join();
    QCOMPARE(TorrentCount(engine), before + 1);
}

void MainWindowTest::splitterKeepsItsLimits() {
    QCOMPARE(SplitterClamp(0, 150), 100);  // the top limit wins on a small panel
    QCOMPARE(SplitterClamp(140, 150), 100);
    QCOMPARE(SplitterClamp(900, 600), 500);
    QCOMPARE(SplitterClamp(250, 600), 250);

    g_settings.show_details = 1;
    g_settings.mainwnd_split = 100;
    OverviewPanel panel([](int) {});
    panel.resize(400, 600);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.splitter_position(), 500);
    QVERIFY(panel.tab_area()->geometry().top() == 503);

    // A resize keeps the tab area's distance from the bottom.
    panel.resize(400, 800);
    QTRY_COMPARE_WITH_TIMEOUT(panel.splitter_position(), 700, kWaitMs);

    // Dragging to the very top of a 150-pixel panel leaves it at 100.
    panel.resize(400, 150);
    QTRY_COMPARE_WITH_TIMEOUT(panel.splitter_position(), 100, kWaitMs);
    panel.resize(400, 600);
    QTRY_COMPARE_WITH_TIMEOUT(panel.splitter_position(), 500, kWaitMs);
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(50, 501));
    QTest::mouseMove(&panel, QPoint(50, 0));
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(50, 0));
    QCOMPARE(panel.splitter_position(), 100);
    QCOMPARE(g_settings.mainwnd_split, 500);
    // And to the bottom: 100 pixels stay for the tabs.
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(50, 100));
    QTest::mouseMove(&panel, QPoint(50, 599));
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(50, 599));
    QCOMPARE(panel.splitter_position(), 500);
    QCOMPARE(g_settings.mainwnd_split, 100);

    // Tabs make their pane on first use and keep it.
    QVERIFY(panel.pane(0) != nullptr);
    QVERIFY(panel.pane(2) == nullptr);
    panel.tab_bar()->setCurrentIndex(2);
    QWidget* pieces = panel.pane(2);
    QVERIFY(pieces != nullptr && pieces->isVisible());
    QVERIFY(!panel.pane(0)->isVisible());
    panel.tab_bar()->setCurrentIndex(0);
    panel.tab_bar()->setCurrentIndex(2);
    QCOMPARE(panel.pane(2), pieces);
    QCOMPARE(panel.tab_bar()->count(), 6);
    QCOMPARE(panel.tab_bar()->tabText(5), QStringLiteral("Logger"));
}

void MainWindowTest::searchOpensTheEnginesAddress() {
    const std::string list = "One|http://one/?q=\r\n\r\nTwo|http://two/s=\r\nBroken\r\n";
    QCOMPARE(SearchUrl(list, 1, " \tsize 100% \t"),
             std::optional<std::string>("http://two/s=size%20100%25"));
    QCOMPARE(SearchUrl(list, 1, "  \t "), std::nullopt);
    QCOMPARE(SearchUrl(list, 2, "x"), std::nullopt);  // no '|'
    QCOMPARE(SearchUrl(list, 3, "x"), std::nullopt);  // no such engine
    QCOMPARE(SearchUrl(list, 0, std::string(1024, 'a')), std::nullopt);
    QVERIFY(SearchUrl(list, 0, std::string(1023, 'a')).has_value());
    const auto entries = SearchMenuEntries(list);
    QCOMPARE(entries.size(), size_t{4});
    QVERIFY(entries[1].separator);
    QCOMPARE(entries[2].number, 1);

    g_settings.show_toolbar = 1;
    g_settings.search_list = list;
    g_settings.search_list_sel = 1;
    OverviewPanel& panel = window_->panel();
    std::vector<std::string> opened;
    panel.SetUrlOpener([&](const std::string& url) { opened.push_back(url); });
    panel.Relayout();
    QVERIFY(panel.search_box()->isVisible());
    panel.search_box()->setText(QStringLiteral("  ubuntu iso "));
    QTest::keyClick(panel.search_box(), Qt::Key_Return);
    QCOMPARE(opened, std::vector<std::string>{"http://two/s=ubuntu%20iso"});
    panel.search_box()->setText(QStringLiteral("   "));
    QTest::keyClick(panel.search_box(), Qt::Key_Return);
    QCOMPARE(opened.size(), size_t{1});

    // Choosing an engine in the menu stores its number; the checked one is the selection.
    panel.FillSearchMenu();
    QList<QAction*> actions = panel.search_menu()->actions();
    QVERIFY(actions[2]->isChecked());
    actions[0]->trigger();
    QCOMPARE(g_settings.search_list_sel, 0);

    // An empty list hides the button and the box even with the toolbar shown.
    g_settings.search_list.clear();
    panel.Relayout();
    QVERIFY(!panel.search_box()->isVisible());
    QVERIFY(!panel.search_toolbar()->isVisible());
    QVERIFY(panel.main_toolbar()->isVisible());
}

// With no browser or file manager, xdg-open ends with a failure status: the user reads why.
void MainWindowTest::withoutABrowserAMessageSaysSo() {
    std::vector<Prompt> told;
    SetPromptHandler([&](const Prompt& prompt) {
        told.push_back(prompt);
        return prompt.default_answer;
    });
    // A stand-in for xdg-open on a system without a browser ("no method available").
    const std::string launcher = *dir_ / "xdg-open";
    QVERIFY(FileWriteAllWithMode(launcher, "#!/bin/sh\nexit 3\n", 0755));
    DesktopOpener& opener = window_->opener();
    opener.SetLauncher(QString::fromStdString(launcher));
    QSignalSpy ended(&opener, &DesktopOpener::finished);

    window_->menu_actions().at(kCmdWebPage)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kWaitMs);
    QCOMPARE(told.size(), size_t{1});
    QCOMPARE(told[0].icon, PromptIcon::kWarning);
    QVERIFY(told[0].text.find("No web browser") != std::string::npos);

    // Open Containing Folder (the context menu's entry, and Enter on a row) says it too.
    TorrentListView* list = window_->panel().torrent_list();
    QVERIFY(list != nullptr);
    list->Refresh();
    list->selectionModel()->clearSelection();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, kWaitMs);
    QCOMPARE(told.size(), size_t{2});
    QVERIFY(told[1].text.find("could not open the folder") != std::string::npos);

    // A launcher that works says nothing.
    QVERIFY(FileWriteAllWithMode(launcher, "#!/bin/sh\nexit 0\n", 0755));
    window_->panel().SetUrlOpener([&](const std::string& url) { opener.OpenWeb(url); });
    g_settings.search_list = "One|http://one/?q=";
    g_settings.search_list_sel = 0;
    window_->panel().search_box()->setText(QStringLiteral("x"));
    QTest::keyClick(window_->panel().search_box(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, kWaitMs);
    QCOMPARE(told.size(), size_t{2});
    // The box says what Enter does before anything is typed.
    QVERIFY(window_->panel().search_box()->placeholderText().contains(QStringLiteral("web")));
    SetPromptHandler([](const Prompt& prompt) { return prompt.default_answer; });
}

// The toolbar's Start, Pause and Stop are greyed exactly as the context menu's entries.
void MainWindowTest::toolbarGreysAsTheContextMenuDoes() {
    TorrentListView* list = window_->panel().torrent_list();
    list->Refresh();
    const auto toolbar_enabled = [this](int command) {
        for (QAction* action : window_->panel().main_toolbar()->actions()) {
            if (action->data().toInt() == command) return action->isEnabled();
        }
        return false;
    };
    list->selectionModel()->clearSelection();
    for (const int command : {kCmdTorrentStart, kCmdTorrentPause, kCmdTorrentStop,
                              kCmdTorrentRemove, kCmdTorrentMoveUp})
        QVERIFY(!toolbar_enabled(command));
    QVERIFY(toolbar_enabled(kCmdAddTorrent));

    list->selectAll();
    for (const int command : {kCmdTorrentStop, kCmdTorrentStart}) {
        window_->panel().Command(command);  // every torrent stopped, then started
        list->selectAll();
        std::unique_ptr<QMenu> menu(list->CreateContextMenu(nullptr));
        QVERIFY(menu != nullptr);
        for (QAction* entry : menu->actions()) {
            const int entry_command = entry->data().toInt();
            if (entry->isSeparator() || entry->menu() != nullptr) continue;
            for (QAction* button : window_->panel().main_toolbar()->actions()) {
                if (button->data().toInt() == entry_command) {
                    QCOMPARE(button->isEnabled(), entry->isEnabled());
                }
            }
        }
    }
    QVERIFY(toolbar_enabled(kCmdTorrentStop));  // started: Stop and Pause can be chosen
    QVERIFY(toolbar_enabled(kCmdTorrentPause));
}

void MainWindowTest::shiftF10OpensTheContextMenu() {
    TorrentListView* list = window_->panel().torrent_list();
    list->Refresh();
    list->setFocus();
    list->selectAll();
    QStringList seen;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                seen << action->text();
            menu->close();
        }
    });
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(seen.contains(QString::fromUtf8(Str(273))));  // "&Open Containing Folder..."

    // Moving a torrent while the list is sorted by another column shows the queue order.
    list->SortByColumn(kColumnSize);
    QVERIFY((list->sort() & 0x7F) == kColumnSize);
    window_->panel().Command(kCmdTorrentMoveDown);
    QCOMPARE(int(list->sort()), int(kColumnQueue));
}

void MainWindowTest::narrowWindowKeepsStartPauseStopBeforeTheSearch() {
    g_settings.show_toolbar = 1;
    g_settings.search_list = "One|http://one/?q=";
    OverviewPanel& panel = window_->panel();
    const auto button = [&](int command) -> QWidget* {
        for (QAction* action : panel.main_toolbar()->actions()) {
            if (action->data().toInt() == command)
                return panel.main_toolbar()->widgetForAction(action);
        }
        return nullptr;
    };
    for (const int width : {900, 420, 330}) {
        panel.resize(width, 400);
        panel.Relayout();
        const int search_left = panel.search_toolbar()->geometry().left();
        for (const int command : {kCmdTorrentStart, kCmdTorrentPause, kCmdTorrentStop}) {
            QWidget* widget = button(command);
            QVERIFY(widget != nullptr && widget->isVisible());
            const QRect in_panel(widget->mapTo(&panel, QPoint(0, 0)), widget->size());
            QVERIFY2(in_panel.right() < search_left,
                     qPrintable(QStringLiteral("width %1").arg(width)));
        }
        QVERIFY(panel.search_box()->isVisible());
        QVERIFY(panel.search_box()->geometry().right() < width);
    }
    QVERIFY(!button(kCmdCreateTorrent)->isVisible());  // the least used go first
    window_->Relayout();
}

void MainWindowTest::trayAndBalloons() {
    // Downloads finishing together: one balloon naming them all.
    std::vector<std::string> balloons;
    window_->SetBalloonSink([&](const std::string& text) { balloons.push_back(text); });
    g_settings.notify_complete = 1;
    Engine& engine = state_->runtime.engine();
    std::vector<std::string> names;
    {
        std::lock_guard lock(EngineLock);
        for (const auto& t : engine.torrents) {
            engine.events.Post({EngineEventKind::kFinished, t->serial});
            names.push_back(TorrentName(*t));
        }
    }
    QVERIFY(names.size() >= 2);
    window_->DrainEngineEvents();
    QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), size_t{1}, kWaitMs);
    QTest::qWait(MainWindow::kBalloonGatherMs);
    QCOMPARE(balloons.size(), size_t{1});
    const Balloon balloon = ParseBalloon(balloons[0]);
    for (const std::string& name : names)
        QVERIFY2(balloon.text.find(name) != std::string::npos, name.c_str());
    QCOMPARE(ParseBalloon(FinishedBalloon({"one"})).text,
             std::string("one has finished downloading."));

    // A single click on the icon brings a hidden window back, even without tray_single_click;
    // with the window shown it hides it only when that setting is on.
    g_settings.tray_single_click = 0;
    window_->HideToTray();
    window_->tray().Activated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY_WITH_TIMEOUT(window_->isVisible(), kWaitMs);
    window_->tray().Activated(QSystemTrayIcon::DoubleClick);  // the second half of that click
    QVERIFY(window_->isVisible());
    window_->tray().Activated(QSystemTrayIcon::Trigger);
    QVERIFY(window_->isVisible());
}

void MainWindowTest::statusBarShowsTheLimitInForce() {
    struct Case {
        int32_t user, scheduled;
        uint8_t mode;
        int32_t in_force;
    };
    const Case cases[] = {
        {0, 10, kScheduleFullSpeed, 0},
        {50, 10, kScheduleFullSpeed, 50},
        {50, 10, kScheduleLimited, 10},
    };
    Settings s;
    for (const Case& c : cases) {
        s.max_ul_rate = s.max_dl_rate = c.user;
        s.sched_ul_rate = s.sched_dl_rate = c.scheduled;
        QCOMPARE(RateLimitsInForce(s, c.mode).upload, c.in_force);
        QCOMPARE(RateLimitsInForce(s, c.mode).download, c.in_force);
    }
    QVERIFY(UploadText(0, 0, 0).starts_with("U: 0.0 kB/s  (total: "));
    QVERIFY(UploadText(0, 0, 50).starts_with("U: 0.0 kB/s [max 50 kB/s]  (total: "));

    const int32_t before = g_settings.max_dl_rate;
    g_settings.max_dl_rate = 40;
    window_->Refresh();
    QVERIFY(window_->status_parts().Text(4).contains(QStringLiteral("max 40 kB/s")));
    QVERIFY(!window_->status_parts().Text(3).contains(QStringLiteral("max")));
    g_settings.max_dl_rate = before;
    window_->Refresh();
}

void MainWindowTest::toolkitPieces() {
    // Filters from the string table's description and pattern pairs.
    const std::vector<std::string_view> torrents = StrItems(221);
    QCOMPARE(QtFileFilter(torrents), QStringLiteral("Torrents (*.torrent);;All files (*)"));
    QCOMPARE(DefaultExtension(torrents), std::string("torrent"));
    QCOMPARE(QtFileFilter({"mkv-files", "*.mkv", "All files (*.*)", "*.*"}),
             QStringLiteral("mkv-files (*.mkv);;All files (*)"));
    QCOMPARE(DefaultExtension(StrItems(223)), std::string());

    // A strip from the settings directory: magenta is transparent, the width cuts the images.
    QImage image(48, 24, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 255));
    image.setPixel(30, 5, qRgb(200, 10, 10));
    ImageStrip strip;
    strip.LoadImage(image, 24);
    QCOMPARE(strip.count(), 2);
    const QImage second = strip.Icon(1).pixmap(24, 24).toImage();
    QCOMPARE(qAlpha(second.pixel(0, 0)), 0);
    QCOMPARE(second.pixel(6, 5), qRgb(200, 10, 10));
    // Without the file the drawn images are used, ten of them.
    ImageStrip drawn;
    drawn.Load(*dir_ / "missing.bmp", 16, 10,
               [](QPainter& p, int) { p.fillRect(0, 0, 4, 4, Qt::red); });
    QCOMPARE(drawn.count(), 10);
    QVERIFY(!drawn.from_file());

    // Bar bitmaps average the items each pixel covers, by coverage.
    const QRgb colours[] = {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(255, 255, 255),
                            qRgb(255, 255, 255)};
    const auto colour = [&](int item) { return colours[item]; };
    const QImage half = BarBitmapBuild(2, 4, colour);
    QCOMPARE(qRed(half.pixel(0, 0)), 128);
    QCOMPARE(qRed(half.pixel(1, 0)), 255);
    const QImage wide = BarBitmapBuild(3, 2, colour);  // the middle pixel is half and half
    QCOMPARE(qRed(wide.pixel(0, 0)), 0);
    QCOMPARE(qRed(wide.pixel(1, 0)), 128);
    QCOMPARE(qRed(wide.pixel(2, 0)), 255);

    // The scrolling container steps 16 pixels a line and 64 a page, also after a resize
    // (Qt's scroll area would make a page the viewport's height).
    ScrollBox box;
    auto* tall = new QWidget;
    tall->resize(100, 1000);
    box.setWidget(tall);
    box.resize(120, 300);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.resize(120, 400);
    QTRY_COMPARE(box.verticalScrollBar()->maximum() > 0, true);
    QCOMPARE(box.verticalScrollBar()->singleStep(), 16);
    QCOMPARE(box.verticalScrollBar()->pageStep(), 64);
    box.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(box.verticalScrollBar()->value(), 64);

    // A timer re-armed with its interval keeps its period; the callback's stop disarms it.
    int ticks = 0;
    ObjectTimer timer(
        [&] { return ++ticks >= 2 ? ObjectTimer::Next::kStop : ObjectTimer::Next::kKeep; });
    QCOMPARE(timer.interval(), 1000);
    timer.Arm(10);
    QTRY_COMPARE_WITH_TIMEOUT(ticks, 2, kWaitMs);
    QVERIFY(!timer.armed());
}

void MainWindowTest::exitSavesResumeAndEnds() {
    // Closing with close_to_tray on (and no tray on this platform) only minimizes.
    g_settings.close_to_tray = 1;
    window_->close();
    QVERIFY(!window_->exiting());
    QTRY_VERIFY_WITH_TIMEOUT(window_->isMinimized(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window_->minimized(), kWaitMs);
    window_->showNormal();

    // Events for torrents that are gone, and reserved kinds, are dropped on the way.
    state_->runtime.engine().events.Post({EngineEventKind::kFinished, 999999});
    state_->runtime.engine().events.Post({static_cast<EngineEventKind>(300), 1});
    window_->DrainEngineEvents();
    QVERIFY(state_->runtime.engine().events.Drain().empty());

    // Without close_to_tray the close button is Exit.
    g_settings.close_to_tray = 0;
    const std::string resume = *dir_ / "settings/resume.dat";
    ::unlink(resume.c_str());
    window_->close();
    QVERIFY(window_->exiting());
    QVERIFY(!window_->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(ended_.load(), kWaitMs);
    QVERIFY(window_->shutdown_steps() >= 1 && window_->shutdown_steps() <= 201);
    QVERIFY(state_->runtime.engine().shutting_down.load());

    std::ifstream in(resume, std::ios::binary);
    QVERIFY(in.good());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QVERIFY(bytes.find("movie.torrent") != std::string::npos);
    QVERIFY(bytes.find("album.torrent") != std::string::npos);
    QVERIFY(bytes.find("startup.torrent") != std::string::npos);
    std::ifstream settings(*dir_ / "settings/settings.dat", std::ios::binary);
    QVERIFY(settings.good());
}

}  // namespace kv

QTEST_MAIN(kv::MainWindowTest)
#include "main_window_test.moc"
