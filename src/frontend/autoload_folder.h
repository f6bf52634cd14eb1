// The auto-load folder as the front ends run it: a change notification on the folder that
// dir_autoload names while dir_autoload_flag is on, and a scan of the folder on the first
// refresh after the notification is armed, after every change, and when a file that was still
// arriving is due to be tried again.
//
// Threads: the front end's thread, from its refresh timer (the desktop program's GuiTimer,
// the terminal program's loop).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontend/autoload_scan.h"
#include "os/dir_watch.h"

namespace kv {

struct Engine;
struct Settings;

// The folder to watch under these settings, or none.
std::optional<std::string> AutoloadFolderOf(const Settings& settings);

// The hooks that add through AddTorrentFile (quietly) into `engine`.
AutoloadHooks EngineAutoloadHooks(Engine& engine, const std::string& settings_dir);

class AutoloadFolder {
  public:
    // How long after a folder could not be watched (missing, or removed since) the watch is
    // tried again.
    static constexpr uint64_t kRearmMs = 5000;

    // (Re)arms the notification; called whenever the settings are applied. The same folder,
    // compared without regard to case, keeps the existing watch.
    void Watch(const std::optional<std::string>& folder, uint64_t now_ms);

    // Scans when a scan is due. `now_ms`: a monotonic clock.
    AutoloadScanResult Tick(bool delete_loaded, const AutoloadHooks& hooks, uint64_t now_ms);

    bool watching() const { return watch_.IsOpen(); }

  private:
    void Arm(uint64_t now_ms);

    std::optional<std::string> folder_;
    DirWatch watch_;
    AutoloadScan scan_;
    bool scan_due_ = false;
    bool arm_failure_logged_ = false;
    uint64_t rearm_at_ = 0;
    std::optional<uint64_t> retry_at_;
};

}  // namespace kv
