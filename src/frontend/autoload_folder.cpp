/*
 * Drives the auto-load folder from the front end's refresh timer. Watch sets or replaces the
 * folder and its change notification, and Tick decides on each refresh whether a scan pass is due
 * and hands it to AutoloadScan. A pass becomes due after arming, after a notified change, after a
 * late re-arm succeeds, and when the retry deadline left by the last pass arrives. A folder that
 * cannot be watched is tried again every kRearmMs and logged once until a watch opens.
 * EngineAutoloadHooks connects a pass to the engine, reading the loaded torrents' copy paths under
 * EngineLock.
 */
#include "frontend/autoload_folder.h"

#include <time.h>

#include <cctype>
#include <mutex>

#include "engine/engine.h"
#include "engine/torrent.h"
#include "frontend/add_torrent.h"
#include "os/engine_lock.h"
#include "os/error_code.h"
#include "settings/settings.h"
#include "util/log_store.h"

namespace kv {
namespace {

// Compares byte by byte after tolower, and strings of different lengths never match; "/Data/T" and
// "/data/t" count as the same folder.
bool SameFolderIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The scan compares this with st_ctime, so it must be the real-time clock, not Tick's monotonic
// now_ms; tv_sec 10 and tv_nsec 2500000 give 10002.
int64_t WallClockMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::optional<std::string> AutoloadFolderOf(const Settings& settings) {
    if (!settings.dir_autoload_flag || settings.dir_autoload.empty()) return std::nullopt;
    return settings.dir_autoload;
}

AutoloadHooks EngineAutoloadHooks(Engine& engine, const std::string& settings_dir) {
    AutoloadHooks hooks;
    // The engine is captured by reference, so the hooks must not outlive it; settings_dir is
    // captured by value.
    hooks.add = [&engine, settings_dir](const std::string& path) {
        return AddTorrentFile(engine, path, kAddQuiet, std::nullopt, settings_dir).ok;
    };
    hooks.known_copies = [&engine] {
        std::vector<std::string> copies;
        // The network thread ticks the engine under this same lock, so the torrent list is walked
        // while holding it.
        std::lock_guard lock(EngineLock);
        for (const auto& t : engine.torrents) {
            if (!t->torrent_path.empty()) copies.push_back(t->torrent_path);
        }
        return copies;
    };
    return hooks;
}

void AutoloadFolder::Watch(const std::optional<std::string>& folder, uint64_t now_ms) {
    // An unchanged folder keeps its watch, any pending scan and its retry deadline.
    if (folder && folder_ && SameFolderIgnoringCase(*folder, *folder_)) return;
    watch_.Close();
    folder_ = folder;
    retry_at_.reset();
    // Cleared so that the new folder's first arm failure is logged.
    arm_failure_logged_ = false;
    if (!folder_) return;
    Arm(now_ms);
    scan_due_ = true;  // what is in the folder already is loaded on the first refresh
}

void AutoloadFolder::Arm(uint64_t now_ms) {
    const ErrorCode error = watch_.Open(*folder_);
    if (error == kErrSuccess) {
        arm_failure_logged_ = false;
        return;
    }
    // A folder that is missing now may be made later: the watch is tried again until then.
    if (!arm_failure_logged_) {
        LogLine("Unable to watch the autoload folder '%s': %s", folder_->c_str(),
                ErrorText(error).c_str());
        arm_failure_logged_ = true;
    }
    // Set only on failure; for example, a failure at 1000 ms allows the next attempt at 6000.
    rearm_at_ = now_ms + kRearmMs;
}

AutoloadScanResult AutoloadFolder::Tick(bool delete_loaded, const AutoloadHooks& hooks,
                                        uint64_t now_ms) {
    if (!folder_) return {};
    if (!watch_.IsOpen() && now_ms >= rearm_at_) {
        Arm(now_ms);
        if (watch_.IsOpen()) scan_due_ = true;  // files may have come while nothing watched
    }
    if (watch_.IsOpen()) {
        const DirChanges changes = watch_.TakeChanges(IsAutoloadName);
        if (changes.changed) scan_due_ = true;
        if (changes.lost) rearm_at_ = now_ms + kRearmMs;
    }
    if (retry_at_ && now_ms >= *retry_at_) scan_due_ = true;
    // A pass still in progress, re-entered through add's event loop, keeps scan_due_ set, so the
    // next Tick runs the scan.
    if (!scan_due_ || scan_.running()) return {};
    scan_due_ = false;
    retry_at_.reset();
    const AutoloadScanResult result = scan_.Run(*folder_, delete_loaded, hooks, WallClockMs());
    // A result of 1000 ms at now 40000 makes a pass due at 41000.
    if (result.retry_in_ms) retry_at_ = now_ms + *result.retry_in_ms;
    return result;
}

}  // namespace kv
