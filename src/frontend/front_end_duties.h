// FrontEndDuties: the periodic work both front ends share, run from their loops (the desktop
// window's refresh timer, kavolin-cli's status loop) on every pass:
//   - the weekly schedule: when its mode changes, the settings are applied again;
//   - the auto-load folder: watched while switched on, scanned when due; what it added is kept
//     in resume.dat at once;
//   - resume.dat saved every 30 refresh periods (the `gui_update_interval` setting), so a crash
//     loses little.
// What only one front end does (the window's statistics and tray, kavolin-cli's --peer
// addresses) stays with it, told by the result which torrents arrived.
//
// Threads: the front end's thread, without EngineLock (each duty takes it as it needs).
#pragma once

#include <cstdint>

#include "frontend/autoload_folder.h"
#include "frontend/front_end_context.h"

namespace kv {

// Refresh periods between two periodic resume saves.
inline constexpr uint32_t kResumeSaveRefreshes = 30;

struct FrontEndDutiesResult {
    bool schedule_applied = false;
    uint32_t autoloaded = 0;  // torrents the auto-load folder added
    bool resume_saved = false;
};

class FrontEndDuties {
  public:
    // `now_ms`: a monotonic clock; the first periodic save comes 30 refresh periods after it.
    FrontEndDuties(const FrontEndContext& context, uint64_t now_ms);

    FrontEndDutiesResult Tick(uint64_t now_ms);

    // Whether the auto-load folder is watched now (it may still bring torrents).
    bool autoload_watching() const { return autoload_.watching(); }

  private:
    FrontEndContext context_;
    AutoloadFolder autoload_;
    AutoloadHooks autoload_hooks_;
    uint64_t last_save_ms_;
};

}  // namespace kv
