/*
 * Runs the main window: it turns menu, tray and status-bar commands into engine calls and dialogs,
 * paints totals copied from the engine under EngineLock, and drives periodic housekeeping from
 * gui_timer_. Work from other threads (engine events, files handed over by later starts, URL
 * fetches) never touches the window directly: each wake function posts a queued call guarded by a
 * QPointer, so the drain runs on the UI thread. The constructor wires timers and wake-ups, and
 * Create must follow it, since it builds status_parts_ and panel_, which Refresh, Command and the
 * drop handler use. Exit runs through ExitSteps, which sets exiting_ and then steps a
 * ShutdownSequence from shutdown_timer_ until it reports done, when end_process_ gets exit_code_.
 */
#include "ui/window/main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>
#include <QWindowStateChangeEvent>
#include <mutex>

#include "engine/engine_shutdown.h"
#include "engine/resume_file.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "engine/torrent_peers.h"
#include "engine/torrent_state.h"
#include "frontend/crash_report.h"
#include "frontend/identity.h"
#include "frontend/update_check.h"
#include "frontend/url_download.h"
#include "net/bandwidth.h"
#include "net/connection_limits.h"
#include "net/listener.h"
#include "net/settings_apply_network.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "os/xdg_dirs.h"
#include "platform/autostart.h"
#include "platform/file_association.h"
#include "platform/string_table.h"
#include "platform/upnp.h"
#include "settings/schedule.h"
#include "settings/settings_apply.h"
#include "settings/settings_file.h"
#include "ui/dialogs/about_box.h"
#include "ui/dialogs/add_url_dialog.h"
#include "ui/dialogs/create_torrent_dialog.h"
#include "ui/dialogs/debug_info.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/torrent_properties.h"
#include "ui/panes/detail_panes.h"
#include "ui/toolkit/builtin_art.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/image_strip.h"
#include "ui/toolkit/message_box.h"
#include "ui/torrent_list/torrent_list_view.h"
#include "ui/window/desktop_opener.h"
#include "ui/window/overview_panel.h"
#include "ui/window/save_location_dialog.h"
#include "ui/window/status_bar_parts.h"
#include "ui/window/tray_icon.h"
#include "ui/window/window_commands.h"
#include "ui/window/window_placement.h"
#include "util/display_format.h"
#include "util/log_store.h"
#include "util/paths.h"
#include "util/speed_history.h"
#include "util/str_format.h"

namespace kv {
namespace {

// Indexes into the string table read by Str and StrItems; the texts are format strings filled in
// where they are used, such as the tooltip, which takes the title, four counts and two speeds.
constexpr int kStrTrayTooltip = 238;
constexpr int kStrExitQuestion = 227;
constexpr int kStrOpenTitle = 230;
constexpr int kStrTorrentFilter = 221;
constexpr int kStrUrlError = 2;
constexpr int kStrBalloonError = 396;

// The first GuiTick comes this soon after Create has returned to the event loop; later ticks use
// GuiUpdateIntervalMs.
constexpr int kFirstTickMs = 100;
// Statistics are saved at least every 1,800,000 ms (30 minutes) of TickCount, measured from
// last_statistics_tick_.
constexpr uint32_t kStatisticsSaveMs = 1'800'000;
// DrainEngineEvents skips events whose kind is at or above this before any engine lookup.
constexpr uint32_t kEngineEventKindLimit = 256;
// Paths longer than this are not file names the desktop hands out.
constexpr size_t kMaxDroppedPath = 4096;
// The default size when no placement is stored (the system picks the position).
constexpr int kDefaultWidth = 900;
constexpr int kDefaultHeight = 600;

// Converts a Qt string to UTF-8 for the engine-side calls, such as the paths of a drop.
std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

// Builds everything that does not need the layout: the opener, menu, tray, timers and cross-thread
// wake-ups; the status bar parts and the panel come later in Create. duties_ starts from the
// current monotonic time in milliseconds, the same clock GuiTick passes to it.
MainWindow::MainWindow(const FrontEndContext& context, EndProcess end_process)
    : context_(context),
      engine_(context.runtime.engine()),
      duties_(context, MonotonicNanos() / 1000000),
      end_process_(std::move(end_process)),
      gui_timer_([this] { return GuiTick(); }) {
    // The opener is a QObject child, so the window deletes it; open_url_ goes through it unless
    // SetUrlOpener replaces the function.
    opener_ = new DesktopOpener(this);
    open_url_ = [this](const std::string& url) { opener_->OpenWeb(url); };
    setObjectName(QStringLiteral("Kavolin4823DF041B09"));
    setWindowTitle(QString::fromUtf8(context_.window_title.c_str()));
    setWindowIcon(ProgramIcon());
    setAcceptDrops(true);
    // Totals stored at start; StatisticsSave adds this session's counters to these rather than to
    // the settings it already updated, so repeated saves never count a byte twice.
    td_at_start_ = g_settings.td;
    tu_at_start_ = g_settings.tu;

    // Every menu item sends its command id to Command, and menu_actions_ receives the created
    // actions so ApplyMenuState can set their check marks later.
    BuildMenuBar(
        *menuBar(), MainMenuTable(), [this](int command) { Command(command); }, menu_actions_);
    // Check marks follow the show flags whenever a menu opens.
    for (QAction* top : menuBar()->actions()) {
        if (QMenu* menu = top->menu()) {
            connect(menu, &QMenu::aboutToShow, this, [this] {
                // One bit per show flag: with the toolbar and status bar on, the mask is (1 <<
                // kMenuBitToolbar) | (1 << kMenuBitStatus).
                uint32_t mask = 0;
                if (g_settings.show_toolbar) mask |= 1u << kMenuBitToolbar;
                if (g_settings.show_details) mask |= 1u << kMenuBitDetails;
                if (g_settings.show_status) mask |= 1u << kMenuBitStatus;
                ApplyMenuState(MainMenuTable(), menu_actions_, mask);
            });
        }
    }

    // The tray asks for its tooltip, forwards its menu commands, and asks whether the window
    // counts as hidden: hidden by Qt, or marked hidden-to-tray, which covers the gap before the
    // deferred hide in changeEvent.
    tray_ = std::make_unique<TrayIcon>(
        [this] { return TrayTooltip(); }, [this](int command) { Command(command); },
        [this] { return isHidden() || (placement_.flags & kPlacementHiddenToTray) != 0; });

    // The default balloon sink hands the text to the tray; SetBalloonSink replaces it.
    balloon_ = [this](const std::string& balloon) { tray_->Update(balloon); };
    // Single-shot, started by DrainEngineEvents only when idle, so names gathered within
    // kBalloonGatherMs of the first finish share one balloon and the list is then cleared. If the
    // program is exiting when it fires, nothing is shown.
    balloon_timer_.setSingleShot(true);
    balloon_timer_.setInterval(kBalloonGatherMs);
    connect(&balloon_timer_, &QTimer::timeout, this, [this] {
        if (finished_names_.empty() || exiting_) return;
        balloon_(FinishedBalloon(finished_names_));
        finished_names_.clear();
    });

    // Single-shot and restarted by SettingsChanged; when it fires after kSettingsSaveDelayMs of
    // quiet, StatisticsSave writes layouts, totals and settings, except during exit, when
    // ExitSteps has already saved.
    settings_save_timer_.setSingleShot(true);
    settings_save_timer_.setInterval(kSettingsSaveDelayMs);
    connect(&settings_save_timer_, &QTimer::timeout, this, [this] {
        if (!exiting_) StatisticsSave();
    });

    // Drives ShutdownTick; until ExitSteps creates shutdown_, ShutdownTick returns at once.
    shutdown_timer_.setInterval(static_cast<int>(kShutdownStepMs));
    connect(&shutdown_timer_, &QTimer::timeout, this, [this] { ShutdownTick(); });

    // Message boxes get this window as parent, and save-location questions are answered by the
    // desktop dialogs owned by it; the destructor clears both.
    SetMessageBoxOwner(this);
    SetSaveLocationHandler([this](const SaveLocationQuestion& question) {
        return AskSaveLocation(question, DesktopSaveLocationDialogs(this));
    });

    // The engine and later starts post from their threads; the drains run here.
    QPointer<MainWindow> self(this);
    // The wake functions may run on other threads; they capture a QPointer and post a queued call,
    // so the drain runs on the UI thread and is skipped if the window is already gone.
    engine_.events.SetWakeFunction([self] {
        if (self) {
            QMetaObject::invokeMethod(
                self, [self] { self->DrainEngineEvents(); }, Qt::QueuedConnection);
        }
    });
    // A later start hands its file over through the inbox; the wake-up only schedules
    // DrainHandOver.
    context_.hand_over_inbox.SetWakeUp([self] {
        if (self) {
            QMetaObject::invokeMethod(
                self, [self] { self->DrainHandOver(); }, Qt::QueuedConnection);
        }
    });
    // URL fetches finish on the network thread and post DrainUrlDownloads the same guarded way.
    url_downloads_ =
        std::make_unique<UrlDownloads>(context_.runtime.network(), context_.settings_dir, [self] {
            if (!self) return;
            QMetaObject::invokeMethod(
                self, [self] { self->DrainUrlDownloads(); }, Qt::QueuedConnection);
        });
}

// Undoes the constructor's registrations, downloads first, so no queued drain, message box or
// save-location question can reach the destroyed window.
MainWindow::~MainWindow() {
    // No outcome may arrive once the window is gone; what was fetched is removed.
    url_downloads_.reset();
    // Cleared so the engine and the inbox stop posting to this object.
    engine_.events.SetWakeFunction(nullptr);
    context_.hand_over_inbox.SetWakeUp(nullptr);
    SetSaveLocationHandler(nullptr);
    SetMessageBoxOwner(nullptr);
}

// Restores the stored placement or the default size, builds the status bar and the overview panel
// with its torrent list, then arms gui_timer_ and shows the window unless it starts in the tray.
// created_ is set last, so changeEvent and resizeEvent do not record a placement while Create's
// own setGeometry and show run.
void MainWindow::Create() {
    placement_ = ReadWindowPlacement(g_settings);
    // A zero width means no placement was stored; the window manager then picks the position.
    if (placement_.width == 0) {
        resize(kDefaultWidth, kDefaultHeight);
    } else {
        // The stored rectangle is clamped to the primary screen's size; with no screen, the stored
        // size itself is the bound.
        const QSize screen = QGuiApplication::primaryScreen()
                                 ? QGuiApplication::primaryScreen()->geometry().size()
                                 : QSize(placement_.width, placement_.height);
        placement_ = ClampPlacement(placement_, screen.width(), screen.height());
        setGeometry(placement_.x, placement_.y, placement_.width, placement_.height);
    }

    // The run time counts from here; StatisticsSave adds whole seconds since this tick to rt.
    last_statistics_tick_ = TickCount();
    status_parts_ = new StatusBarParts(this);
    status_parts_->SetMenuRequest(
        [this](int part, QPoint position) { ShowRateMenu(part, position); });
    statusBar()->addWidget(status_parts_, 1);
    statusBar()->setSizeGripEnabled(true);

    panel_ = new OverviewPanel([this](int command) { Command(command); }, this);
    panel_->SetUrlOpener([this](const std::string& url) { open_url_(url); });
    setCentralWidget(panel_);

    // The list takes the panel as parent and is wired to the window: icons from the status image
    // strip, folders opened through opener_, and a properties dialog run only when it loaded the
    // torrent.
    auto* list = new TorrentListView(engine_, panel_);
    list->SetIconProvider([](int image) { return StatusImages().Icon(image); });
    list->SetFolderOpener([this](const std::string& folder) { opener_->OpenFolder(folder); });
    list->SetPropertiesHandler([this](uint64_t serial) {
        TorrentPropertiesDialog dialog(engine_, serial, this);
        if (dialog.loaded()) dialog.exec();
    });
    // Loaded before the header signals are connected, so loading the layout does not itself
    // schedule a save.
    list->LoadLayout();
    // Columns resized or moved are kept like any other change of the layout.
    connect(list->header(), &QHeaderView::sectionResized, this, [this] { SettingsChanged(); });
    connect(list->header(), &QHeaderView::sectionMoved, this, [this] { SettingsChanged(); });
    panel_->SetTorrentList(list);
    panel_->SetTorrentCommandRunner([list](int command) { list->RunCommand(command); });
    panel_->SetListRefresher([list] { list->Refresh(); });
    // The panel makes detail panes on demand; a change made in a pane reapplies all settings.
    panel_->SetPaneFactory([this](int tab, QWidget* parent) {
        return MakeDetailPane(engine_, tab, parent, [this] { ApplySettings(); });
    });
    // StatisticsSave calls this first, so column and pane layouts are in g_settings before they
    // are written.
    SetLayoutSaver([this, list] {
        list->SaveLayout();
        panel_->SavePaneLayouts();
    });
    Relayout();

    // Makes the first GuiTick run FirstTickDuties instead of a refresh.
    first_tick_ = true;
    gui_timer_.Arm(kFirstTickMs);
    tray_->Update();
    minimized_ = false;
    Refresh();

    // Starting hidden needs both the stored hidden-to-tray flag and an effective tray; otherwise
    // the window is shown.
    const bool start_hidden = (placement_.flags & kPlacementHiddenToTray) && TrayIcon::Effective();
    if (!start_hidden) {
        // Maximized applies only to a stored placement; a default-sized window always opens
        // normal.
        if (placement_.width != 0 && (placement_.flags & kPlacementMaximized)) {
            showMaximized();
        } else {
            show();
        }
    }
    created_ = true;
}

// --- Commands -------------------------------------------------------------------------------

void MainWindow::Command(int command) {
    // Torrent commands go to the panel even during exit; every other command is ignored once
    // exiting_ is set.
    if (command >= kFirstTorrentCommand && command <= kLastTorrentCommand) {
        panel_->Command(command);
        return;
    }
    if (exiting_) return;
    switch (command) {
        case kCmdToggleTray:
            ToggleTray();
            break;
        case kCmdResumeAll: {
            // Pausing or resuming all torrents changes engine state, so the call holds EngineLock.
            std::lock_guard lock(EngineLock);
            TorrentsUnpauseAll(engine_);
            break;
        }
        case kCmdPauseAll: {
            std::lock_guard lock(EngineLock);
            TorrentsPauseAll(engine_);
            break;
        }
        case kCmdExitFromTray:
        case kCmdExit:
            ExitWithConfirmation();
            break;
        case kCmdAddTorrent:
        // Both add commands show a multi-select open dialog; the Ask variant passes
        // kAddAskSaveLocation for each chosen file. An empty list adds nothing, and the panel is
        // refreshed either way.
        case kCmdAddTorrentAsk: {
            const std::vector<std::string> files = FileDialogOpen(
                this, Str(kStrOpenTitle), StrItems(kStrTorrentFilter), std::string(), true);
            for (const std::string& file : files)
                AddTorrent(file, command == kCmdAddTorrentAsk ? kAddAskSaveLocation : 0);
            panel_->Refresh();
            break;
        }
        case kCmdWebPage:
            open_url_(kWebPageUrl);
            break;
        case kCmdPreferences:
            ShowPreferences();
            break;
        case kCmdCreateTorrent:
            ShowCreateTorrent();
            break;
        case kCmdAddFromUrl:
            ShowAddFromUrl();
            break;
        case kCmdAbout: {
            AboutBox about(
                VersionTextsBuild().title_with_build, [this] { open_url_(kWebPageUrl); }, this);
            about.exec();
            break;
        }
        case kCmdDebugInfo:
            ShowDebugInfo(context_.runtime.disk(), context_.runtime.network());
            break;
        case kCmdCheckUpdates:
            StartUpdateCheck(kUpdateFromMenu);
            break;
        // Each show toggle flips its setting, relays out and schedules a save; the check marks
        // catch up the next time a menu opens.
        case kCmdShowDetails:
            g_settings.show_details = !g_settings.show_details;
            Relayout();
            SettingsChanged();
            break;
        case kCmdShowToolbar:
            g_settings.show_toolbar = !g_settings.show_toolbar;
            Relayout();
            SettingsChanged();
            break;
        case kCmdShowStatus:
            g_settings.show_status = !g_settings.show_status;
            Relayout();
            SettingsChanged();
            break;
        default:
            break;
    }
}

// Adds with no data location (std::nullopt), unlike ShowCreateTorrent, which passes the data and
// kAddAlreadyComplete.
AddTorrentResult MainWindow::AddTorrent(const std::string& path, uint32_t flags) {
    return AddTorrentFile(engine_, path, flags, std::nullopt, context_.settings_dir);
}

// A start-up file or a handed-over one: a path, or an http:// address of a .torrent, fetched
// on the network thread so the window keeps answering; DrainUrlDownloads adds it.
void MainWindow::AddArgument(const std::string& argument) {
    // Anything IsTorrentUrl rejects is taken as a local path and added now; a URL is fetched in
    // the background and added later by DrainUrlDownloads.
    if (!IsTorrentUrl(argument)) {
        AddTorrent(argument, 0);
        return;
    }
    url_downloads_->Start(argument);
}

// During exit a fetched file is removed and nothing added; a failure with no reason shows the raw
// error, one with a reason shows it in the URL error text; a success is added and its fetched file
// removed.
void MainWindow::DrainUrlDownloads() {
    for (const UrlDownload& download : url_downloads_->Take()) {
        if (exiting_) {
            RemoveUrlDownload(download);
            continue;
        }
        // The "%s" format keeps percent signs in the error text from being read as directives.
        if (!download.ok && download.reason.empty()) {
            StdMessageBoxF(PromptButtons::kOk, PromptIcon::kError, "%s", download.error.c_str());
            continue;
        }
        if (!download.ok) {
            StdMessageBoxF(PromptButtons::kOk, PromptIcon::kError, Str(kStrUrlError),
                           download.reason.c_str());
            continue;
        }
        AddTorrent(download.path, 0);
        RemoveUrlDownload(download);
    }
}

// --- Refresh and layout -----------------------------------------------------------------------

void MainWindow::Refresh() {
    // Counters and byte totals are copied under EngineLock; listener, UPnP and disk state are read
    // after the lock is released, and the status parts are painted from the copies.
    NetworkState network;
    uint64_t up_rate = 0, down_rate = 0, up_total = 0, down_total = 0;
    {
        std::lock_guard lock(EngineLock);
        const ConnectionCounters& counters = GlobalConnectionCounters();
        network.incoming_connections = counters.incoming_connections;
        network.outgoing_handshakes = counters.outgoing_handshakes;
        // The sum of what the rows show, so the totals stop when every row shows 0.
        const PeerRates rates = EngineRates(engine_);
        up_rate = rates.up;
        down_rate = rates.down;
        up_total = g_bandwidth.total_sent;
        down_total = g_bandwidth.total_received;
    }
    network.listening = ListenerIsListening();
    network.upnp_enabled = g_settings.upnp != 0;
    network.upnp_port = UpnpReportedPort();
    const bool overloaded = context_.runtime.disk().disk_overload() != 0;
    // Parts 1 to 4 are disk and schedule, network, upload and download; each rate is shown with
    // the limit in force under the current schedule mode.
    status_parts_->SetText(1, DiskAndScheduleText(overloaded, context_.schedule_mode));
    status_parts_->SetText(2, NetworkStateText(network));
    const RateLimitsKb limits = RateLimitsInForce(g_settings, context_.schedule_mode);
    status_parts_->SetText(3, UploadText(up_rate, up_total, limits.upload));
    status_parts_->SetText(4, DownloadText(down_rate, down_total, limits.download));
    // The tray is updated only once its icon has been added.
    if (tray_->added()) tray_->Update();
    panel_->Refresh();
}

// panel_ is checked because it stays null until Create builds it.
void MainWindow::Relayout() {
    statusBar()->setVisible(g_settings.show_status != 0);
    if (panel_) panel_->Relayout();
}

// Runs when the tray asks; counts and rates are read under one lock, so both come from the same
// engine state, and are formatted after it is released.
std::string MainWindow::TrayTooltip() {
    TorrentCountsResult counts;
    uint64_t up_rate = 0, down_rate = 0;
    {
        std::lock_guard lock(EngineLock);
        counts = TorrentCounts(engine_);
        // The sum of what the rows show, so the totals stop when every row shows 0.
        const PeerRates rates = EngineRates(engine_);
        up_rate = rates.up;
        down_rate = rates.down;
    }
    char down[kDisplayTextSize];
    char up[kDisplayTextSize];
    FormatSpeed(down, down_rate);
    FormatSpeed(up, up_rate);
    return StrFormatDup(Str(kStrTrayTooltip), context_.window_title.c_str(),
                        counts.running_unfinished, counts.active_unfinished,
                        counts.running_finished, counts.active_finished, down, up);
}

// Shows checkable preset rates for the clicked part: kStatusPartUpload edits max_ul_rate, any
// other part max_dl_rate. The choice is written through the reference and applied at once; closing
// without a choice changes nothing.
void MainWindow::ShowRateMenu(int part, QPoint global_position) {
    int32_t& setting = part == kStatusPartUpload ? g_settings.max_ul_rate : g_settings.max_dl_rate;
    QMenu menu(this);
    for (const int32_t value : kRateMenuValues) {
        QAction* action = menu.addAction(QString::fromUtf8(RateMenuText(value).c_str()));
        action->setCheckable(true);
        action->setChecked(value == setting);
        action->setData(value);
    }
    QAction* chosen = menu.exec(global_position);
    if (!chosen) return;
    setting = chosen->data().toInt();
    ApplySettings();
}

// Links in the dialog open through open_url_; the language page is the web page address with
// download.php appended. PreferencesApplied is the dialog's apply callback.
void MainWindow::ShowPreferences() {
    SettingsDialogHooks hooks = DefaultSettingsDialogHooks();
    hooks.open_url = [this](const std::string& url) { open_url_(url); };
    hooks.language_files_url = std::string(kWebPageUrl) + "download.php";
    SettingsDialog dialog(
        ProcessSettings(), std::move(hooks), [this] { PreferencesApplied(); }, this);
    dialog.exec();
}

// A torrent made in the dialog can be seeded at once: it is added with kAddAlreadyComplete and its
// data path.
void MainWindow::ShowCreateTorrent() {
    CreateTorrentDialog::Hooks hooks = CreateTorrentDialog::DefaultHooks(this);
    hooks.seed = [this](const std::string& torrent, const std::string& data) {
        AddTorrentFile(engine_, torrent, kAddAlreadyComplete, data, context_.settings_dir);
        panel_->Refresh();
    };
    CreateTorrentDialog dialog(context_.runtime.disk(), std::move(hooks), this);
    dialog.exec();
}

// Dialog warnings appear as message boxes. Only an accepted dialog that yields a result adds the
// torrent, and a temporary download is removed after the add.
void MainWindow::ShowAddFromUrl() {
    AddUrlDialog dialog(
        context_.runtime.network(), context_.settings_dir,
        [](const std::string& text) {
            StdMessageBox(PromptButtons::kOk, PromptIcon::kWarning, text);
        },
        this);
    if (dialog.exec() != QDialog::Accepted) return;
    const std::optional<AddUrlDialog::Result> result = dialog.TakeResult();
    if (!result) return;
    AddTorrent(result->path, 0);
    if (result->temporary) RemoveUrlDownload(result->download);
    panel_->Refresh();
}

// Writes settings.dat now, ignoring the result; ApplySettings has also restarted the delayed save.
void MainWindow::PreferencesApplied() {
    AutostartUpdate();
    ApplySettings();
    (void)SettingsSave(context_.settings_dir);
    panel_->Refresh();
}

// Pushes g_settings into the network layer, then updates the layout and tray and schedules a save;
// the rate menu and detail panes reach here after changing a setting.
void MainWindow::ApplySettings() {
    SettingsApply(context_.runtime.network(), context_.settings_dir, context_.schedule_mode);
    Relayout();
    tray_->Update();
    SettingsChanged();
}

// For example, three column resizes one second apart give a single write 3000 ms after the last
// one.
void MainWindow::SettingsChanged() {
    // Restarted by every change: one write when the burst is over.
    settings_save_timer_.start();
}

// --- The GuiTimer -----------------------------------------------------------------------------

ObjectTimer::Next MainWindow::GuiTick() {
    // Stops for good once the engine is shutting down; otherwise it re-arms first, so a changed
    // interval setting takes effect from the next tick.
    if (engine_.shutting_down.load()) return ObjectTimer::Next::kStop;
    gui_timer_.Arm(static_cast<int>(GuiUpdateIntervalMs(g_settings)));

    if (TickCount() - last_statistics_tick_ >= kStatisticsSaveMs) StatisticsSave();

    if (first_tick_) {
        first_tick_ = false;
        FirstTickDuties();
    } else {
        // minimized_ is set only when minimizing did not go to the tray, so these two flags decide
        // between a full repaint and just the tooltip.
        const bool hidden = placement_.flags & kPlacementHiddenToTray;
        if (!hidden && !minimized_) {
            Refresh();
        } else if (tray_->added()) {
            // Nothing repaints while the window is away; the tray's tooltip is all that shows.
            tray_->Update();
        }
    }
    // These run on every tick, whether the window shows or not.
    GlobalSpeedHistory().Drain();
    UpdateSteps();
    if (const std::optional<std::string> error = CrashUploadErrorTake()) {
        StdMessageBoxF(PromptButtons::kOk, PromptIcon::kWarning, "%s",
                       CrashUploadErrorMessage(*error).c_str());
    }
    // The schedule, the auto-load folder and the periodic resume save, as kavolin-cli runs
    // them; what the folder added shows at once.
    if (duties_.Tick(MonotonicNanos() / 1000000).autoloaded > 0) panel_->Refresh();
    return ObjectTimer::Next::kKeep;
}

// Runs once, on the first tick: the start-up file, the association check and, if enabled, the
// automatic update check.
void MainWindow::FirstTickDuties() {
    if (context_.startup_file) AddArgument(*context_.startup_file);
    // Asks Yes/No/Cancel when check_assoc_on_start is on and another program has .torrent.
    AssocCheckOnStart();
    if (g_settings.check_update) StartUpdateCheck(kUpdateAutomatic);
}

// One check at a time: update_check_state_ keeps the running mode until UpdateSteps takes the
// reply. A start that fails explains itself only from the menu with no update server set;
// otherwise it stays silent.
void MainWindow::StartUpdateCheck(int mode) {
    if (update_check_state_ != 0) return;
    bool started;
    {
        std::lock_guard lock(EngineLock);
        started = UpdateCheck(context_.runtime.network(), mode);
    }
    if (started) {
        update_check_state_ = mode;
    } else if (mode == kUpdateFromMenu && g_settings.update_server.empty()) {
        StdMessageBoxF(PromptButtons::kOk, PromptIcon::kInformation, "%s",
                       "No update server is set (the update_server setting), so Kavolin does not "
                       "look for updates.");
    }
}

// The reply and a finished download are handled here, on the window's thread.
void MainWindow::UpdateSteps() {
    // The state is cleared before the reply is handled, so a new check can start even if handling
    // opens a page or ends the program.
    if (UpdateReplyWaiting()) {
        const int state = update_check_state_;
        update_check_state_ = 0;
        const UpdateReplyOutcome reply =
            UpdateReply(context_.runtime.network(), state, context_.settings_dir);
        if (reply.page) open_url_(*reply.page);
        // exit_code_ 1 reaches end_process_ when the shutdown finishes, and the download step is
        // skipped this tick.
        if (reply.quit) {
            exit_code_ = 1;
            ExitNow();
            return;
        }
    }
    if (UpdateDownloadWaiting()) {
        const UpdateDoneOutcome done = UpdateDownloadDone(context_.settings_dir, ExecutablePath());
        if (done.page) open_url_(*done.page);
        if (done.exit) ExitNow();
    }
}

// Writes layouts, totals, run time and install id. Totals are the start value plus this session's
// counters, so saving again overwrites: with td_at_start_ 1000 and 200 bytes received, td is 1200;
// after 300 more it is 1500, not 1700.
void MainWindow::StatisticsSave() {
    if (layout_saver_) layout_saver_();
    uint64_t sent = 0, received = 0;
    {
        std::lock_guard lock(EngineLock);
        sent = g_bandwidth.total_sent;
        received = g_bandwidth.total_received;
    }
    g_settings.td = td_at_start_ + static_cast<int64_t>(received);
    g_settings.tu = tu_at_start_ + static_cast<int64_t>(sent);
    const uint32_t now = TickCount();
    // Only whole seconds are added and the tick moves to now, so the part below a second is
    // dropped at each save: 2500 ms adds 2.
    g_settings.rt += (now - last_statistics_tick_) / 1000;
    last_statistics_tick_ = now;
    g_settings.gu = context_.install_id;
    (void)SettingsSave(context_.settings_dir);
}

// --- Hand-over, events, drag and drop ---------------------------------------------------------

void MainWindow::DrainHandOver() {
    // Each item brings the window forward when activate_on_file is set; an item without a file
    // does only that. Once exiting, the rest of the batch is dropped.
    for (std::optional<std::string>& copy : context_.hand_over_inbox.TakeAll()) {
        if (exiting_) return;
        if (g_settings.activate_on_file) ShowWindow();
        if (copy) AddArgument(*copy);
    }
}

// Each event is matched to its torrent by serial under EngineLock and only the name and error text
// are copied out. Events for removed torrents are skipped, as are all events during exit or when
// completion notices are off.
void MainWindow::DrainEngineEvents() {
    for (const EngineEvent& event : engine_.events.Drain()) {
        const auto kind = static_cast<uint32_t>(event.kind);
        if (kind >= kEngineEventKindLimit || exiting_) continue;
        std::string name;
        std::string error;
        {
            std::lock_guard lock(EngineLock);
            const Torrent* t = TorrentFindBySerial(engine_, event.torrent_serial);
            if (!t) continue;  // removed meanwhile
            name = TorrentName(*t);
            error = t->error_text;
        }
        if (!g_settings.notify_complete) continue;
        if (event.kind == EngineEventKind::kFinished) {
            // Downloads that finish together get one balloon naming them all, not a stack
            // of balloons that hide one another.
            finished_names_.push_back(std::move(name));
            if (!balloon_timer_.isActive()) balloon_timer_.start();
        } else if (event.kind == EngineEventKind::kError) {
            // An error gets its own balloon at once, with the torrent's name and error text.
            balloon_(StrFormatDup(Str(kStrBalloonError), name.c_str(), error.c_str()));
        }
    }
}

// Accepted as soon as one dragged URL is a local file; otherwise the event stays unaccepted and
// the drop is refused.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
        }
    }
}

// Each local file is added; remote URLs and paths longer than kMaxDroppedPath bytes are skipped.
// The drop is accepted either way.
void MainWindow::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const std::string path = ToUtf8(url.toLocalFile());
        if (path.size() <= kMaxDroppedPath) AddTorrent(path, 0);
    }
    event->acceptProposedAction();
    panel_->Refresh();
}

// --- Show, hide, size -------------------------------------------------------------------------

void MainWindow::ShowWindow() {
    // The flag is cleared and stored before showing, so the tray's hidden check and the next start
    // both see the window as shown.
    placement_.flags &= static_cast<uint8_t>(~kPlacementHiddenToTray);
    StoreWindowPlacement(g_settings, placement_);
    minimized_ = false;
    if (placement_.flags == kPlacementMaximized) {
        showMaximized();
    } else {
        showNormal();
    }
    raise();
    activateWindow();
}

// The flag is stored before hiding, so the tray's hidden check and the next start see the window
// as in the tray.
void MainWindow::HideToTray() {
    placement_.flags |= kPlacementHiddenToTray;
    StoreWindowPlacement(g_settings, placement_);
    hide();
}

// Qt's hidden state or the stored flag counts as hidden, so a window marked for the tray but not
// yet hidden is brought back rather than hidden again.
void MainWindow::ToggleTray() {
    if (isHidden() || (placement_.flags & kPlacementHiddenToTray)) {
        ShowWindow();
    } else {
        HideToTray();
    }
}

// Only state changes after Create and before exit count. A minimize either marks the window for
// the tray, when minimize_to_tray is on and the tray is effective, or sets minimized_ so GuiTick
// stops repainting; any other state change ends a minimize with a fresh Refresh and records the
// placement.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !created_ || exiting_) return;
    if (isMinimized()) {
        if (g_settings.minimize_to_tray && TrayIcon::Effective()) {
            placement_.flags |= kPlacementHiddenToTray;
            StoreWindowPlacement(g_settings, placement_);
            // Hidden after the minimize has finished, so the window manager sees both.
            QTimer::singleShot(0, this, [this] {
                // Checked again, since ShowWindow may have cleared the flag before this deferred
                // call runs.
                if (placement_.flags & kPlacementHiddenToTray) hide();
            });
        } else {
            minimized_ = true;
        }
        return;
    }
    if (minimized_) {
        minimized_ = false;
        Refresh();
    }
    RecordPlacement();
}

// Resizes before Create, while minimized or during exit are not recorded.
void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (created_ && !isMinimized() && !exiting_) RecordPlacement();
}

// A maximized window only gains the maximized flag, keeping the last normal rectangle for its
// restore; a normal one stores its geometry in 16-bit fields and clears the flag.
void MainWindow::RecordPlacement() {
    if (isMaximized()) {
        placement_.flags = static_cast<uint8_t>((placement_.flags | kPlacementMaximized) & ~2);
    } else {
        const QRect rect = geometry();
        placement_.x = static_cast<int16_t>(rect.x());
        placement_.y = static_cast<int16_t>(rect.y());
        placement_.width = static_cast<uint16_t>(rect.width());
        placement_.height = static_cast<uint16_t>(rect.height());
        placement_.flags &= static_cast<uint8_t>(~(kPlacementMaximized | 2));
    }
    StoreWindowPlacement(g_settings, placement_);
    SettingsChanged();
}

// Qt's close is always ignored and the window decides. Without close_to_tray it goes to the exit
// question; with it, the window is minimized when the tray is not effective or minimize_to_tray is
// on, and otherwise hidden to the tray.
void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (exiting_) return;
    if (!g_settings.close_to_tray) {
        ExitWithConfirmation();
        return;
    }
    if (!TrayIcon::Effective() || g_settings.minimize_to_tray) {
        showMinimized();
    } else {
        HideToTray();
    }
}

// --- Exit -------------------------------------------------------------------------------------

void MainWindow::ExitWithConfirmation() {
    // confirmation_open_ stops a second exit request, such as a tray command while the question is
    // open, from asking again; Cancel keeps the program running.
    if (confirmation_open_ || exiting_) return;
    if (g_settings.confirm_exit) {
        confirmation_open_ = true;
        const PromptAnswer answer =
            StdMessageBox(PromptButtons::kOkCancel, PromptIcon::kQuestion, Str(kStrExitQuestion));
        confirmation_open_ = false;
        if (answer == PromptAnswer::kCancel) return;
    }
    ExitSteps();
}

// Skips the question; ExitSteps ignores a second call.
void MainWindow::ExitNow() {
    ExitSteps();
}

// Runs once, and exiting_ is set first, so commands, events and drains arriving during shutdown
// are ignored. Downloads are cancelled, the tray removed and statistics saved before the window
// hides and the GUI timer stops; the sequence then runs EngineShutdownStep per step with the
// second function as its resume save, and its first step runs at once.
void MainWindow::ExitSteps() {
    if (exiting_) return;
    exiting_ = true;
    // Later starts find nobody from now on and become the next instance.
    context_.hand_over_receiver.reset();
    url_downloads_->Cancel();
    tray_->Remove();
    StatisticsSave();
    hide();
    gui_timer_.Disarm();
    shutdown_ =
        std::make_unique<ShutdownSequence>([this] { return EngineShutdownStep(engine_); },
                                           [this] { (void)ResumeSaveWithRetry(engine_, true); });
    ShutdownTick();
}

// Each step runs with the timer stopped, and the timer restarts only after it; when Step reports
// done, end_process_ gets exit_code_ and the timer stays stopped.
void MainWindow::ShutdownTick() {
    if (!shutdown_) return;
    // A Retry box of the final save runs its own event loop; no step may start inside it.
    shutdown_timer_.stop();
    const bool done = shutdown_->Step();
    if (done) {
        end_process_(exit_code_);
        return;
    }
    shutdown_timer_.start();
}

// Zero until exit starts; after that, the steps the sequence has run.
int MainWindow::shutdown_steps() const {
    return shutdown_ ? shutdown_->steps() : 0;
}

}  // namespace kv
