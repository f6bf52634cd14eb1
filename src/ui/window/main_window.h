// MainWindow: the program's one top-level window. It owns the menu bar, the status bar, the
// tray icon, the refresh timer (GuiTimer) with the periodic housekeeping, the hand-over of
// files from later starts, drag and drop of .torrent files, and the window's half of the exit.
//
// Threads: the UI thread only. Engine state is read under EngineLock, copied, and painted from
// the copies. The engine and the hand-over receiver never call in directly: they post a
// queued call that drains their queues here.
//
// The exit: after the confirmation the window removes its tray icon, saves the statistics and
// settings, hides, and runs EngineShutdownStep from a 50 ms timer, at most 201 times, so the
// event loop keeps answering (a Retry box of the final resume save, a later signal) while
// trackers hear "stopped" and the disk queue drains. The final resume save comes at the first
// step that reports no pending disk work; the process ends when a step reports nothing left.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/add_torrent.h"
#include "frontend/engine_runtime.h"
#include "frontend/front_end_context.h"
#include "frontend/front_end_duties.h"
#include "frontend/url_download.h"
#include "settings/settings.h"
#include "ui/toolkit/object_timer.h"
#include "ui/window/menu_table.h"

namespace kv {

class DesktopOpener;
class OverviewPanel;
class StatusBarParts;
class TrayIcon;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // Ends the process (the program: _exit). Tests record the call instead.
    using EndProcess = std::function<void(int exit_code)>;
    using UrlOpener = std::function<void(const std::string& url)>;

    // How long after the last change of a burst settings.dat is written.
    static constexpr int kSettingsSaveDelayMs = 3000;
    // Downloads finishing within this time of the first get one balloon together.
    static constexpr int kBalloonGatherMs = 1500;

    MainWindow(const FrontEndContext& context, EndProcess end_process);
    ~MainWindow() override;

    // Placement, visibility and the creation duties. Once, after the engine runs.
    void Create();

    // A menu, toolbar, accelerator or tray command.
    void Command(int command);
    void Refresh();
    void Relayout();

    void ShowWindow();
    void HideToTray();
    void ToggleTray();

    // Exit with the confirmation (commands 63, 64, the close button).
    void ExitWithConfirmation();
    // Exit without asking (a signal, the session's end).
    void ExitNow();

    // Adds a .torrent file the way every source of the window does.
    AddTorrentResult AddTorrent(const std::string& path, uint32_t flags);
    void StatisticsSave();

    // Stores the list layouts before the settings are saved (wired to the torrent list).
    void SetLayoutSaver(std::function<void()> saver) { layout_saver_ = std::move(saver); }
    void SetUrlOpener(UrlOpener opener) { open_url_ = std::move(opener); }
    // Where balloons go (the tray icon; tests record them).
    void SetBalloonSink(std::function<void(const std::string&)> sink) {
        balloon_ = std::move(sink);
    }

    // Web pages and folders, with a message when nothing can open them.
    DesktopOpener& opener() { return *opener_; }
    OverviewPanel& panel() { return *panel_; }
    StatusBarParts& status_parts() { return *status_parts_; }
    TrayIcon& tray() { return *tray_; }
    const MenuActions& menu_actions() const { return menu_actions_; }
    const WindowPlacement& placement() const { return placement_; }
    bool exiting() const { return exiting_; }
    bool minimized() const { return minimized_; }
    int shutdown_steps() const;

  public slots:
    void DrainHandOver();
    void DrainEngineEvents();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    ObjectTimer::Next GuiTick();
    void FirstTickDuties();
    void StartUpdateCheck(int mode);
    void UpdateSteps();
    void RecordPlacement();
    // A setting, the layout or the placement changed: settings.dat is written a few seconds
    // later, once for a burst of changes, so a crash does not lose them.
    void SettingsChanged();
    void ShowRateMenu(int part, QPoint global_position);
    void ApplySettings();
    void ShowPreferences();
    void ShowCreateTorrent();
    void ShowAddFromUrl();
    void PreferencesApplied();
    void AddArgument(const std::string& argument);
    void DrainUrlDownloads();
    std::string TrayTooltip();
    void ExitSteps();
    void ShutdownTick();

    FrontEndContext context_;
    Engine& engine_;
    FrontEndDuties duties_;
    EndProcess end_process_;
    UrlOpener open_url_;
    std::function<void()> layout_saver_;

    DesktopOpener* opener_ = nullptr;
    OverviewPanel* panel_ = nullptr;
    StatusBarParts* status_parts_ = nullptr;
    std::unique_ptr<TrayIcon> tray_;
    MenuActions menu_actions_;
    ObjectTimer gui_timer_;

    WindowPlacement placement_;
    bool created_ = false;
    bool minimized_ = false;
    bool confirmation_open_ = false;
    bool first_tick_ = true;
    std::unique_ptr<UrlDownloads> url_downloads_;
    uint32_t last_statistics_tick_ = 0;
    int64_t td_at_start_ = 0;
    int64_t tu_at_start_ = 0;

    bool exiting_ = false;
    int update_check_state_ = 0;  // 0 none, else the mode of the check that runs
    int exit_code_ = 0;           // 1 when the update server told the program to end
    std::unique_ptr<ShutdownSequence> shutdown_;
    QTimer shutdown_timer_;
    QTimer settings_save_timer_;
    std::function<void(const std::string&)> balloon_;
    std::vector<std::string> finished_names_;  // finished since the balloon timer started
    QTimer balloon_timer_;
};

}  // namespace kv
