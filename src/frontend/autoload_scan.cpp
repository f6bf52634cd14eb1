#include "frontend/autoload_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "bencode/torrent_size_limit.h"
#include "os/error_code.h"
#include "os/file.h"
#include "os/file_ops.h"
#include "util/log_store.h"
#include "util/paths.h"

namespace kv {
namespace {

using FileId = std::pair<dev_t, ino_t>;

std::set<FileId> CopyIds(const AutoloadHooks& hooks) {
    std::set<FileId> ids;
    if (!hooks.known_copies) return ids;
    for (const std::string& path : hooks.known_copies()) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) ids.insert({st.st_dev, st.st_ino});
    }
    return ids;
}

}  // namespace

bool IsAutoloadName(std::string_view name) {
    constexpr std::string_view kSuffix = ".torrent";
    if (name.size() < kSuffix.size()) return false;
    name.remove_prefix(name.size() - kSuffix.size());
    for (size_t i = 0; i < kSuffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != kSuffix[i]) return false;
    }
    return true;
}

bool AutoloadScan::RetryLater(const std::string& path, Failure& failure, const FileState& now,
                              int64_t wall_ms) {
    const bool seen_before = failure.retries > 0 || failure.logged;
    if (failure.logged && failure.state != now) {
        // A file that failed before has been written again: it gets its quick tries anew.
        failure = Failure{};
    }
    const bool changing =
        !seen_before || failure.state != now || wall_ms - now.change_ns / 1000000 < kSettleMs;
    failure.state = now;
    if (!failure.logged && changing && failure.retries < kMaxRetries) {
        ++failure.retries;
        return true;
    }
    // Logged once for each version of the file: a pass made for another file does not
    // repeat the line.
    if (!failure.logged) LogLine("Unable to load '%s' from the autoload folder.", path.c_str());
    failure.logged = true;
    return false;
}

AutoloadScanResult AutoloadScan::Run(const std::string& folder, bool delete_loaded,
                                     const AutoloadHooks& hooks, int64_t wall_ms) {
    AutoloadScanResult result;
    if (running_) return result;
    std::vector<std::string> names = ListDirectory(folder);
    std::erase_if(names, [](const std::string& name) { return !IsAutoloadName(name); });
    std::erase_if(failures_, [&](const auto& entry) {
        return !std::binary_search(names.begin(), names.end(), entry.first);
    });
    if (names.empty()) return result;

    running_ = true;
    const std::set<FileId> copies = CopyIds(hooks);
    for (const std::string& name : names) {
        const std::string path = PathJoin(folder, name);
        struct stat st;
        // Folders, devices and pipes under a torrent's name are not files to load.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (copies.contains({st.st_dev, st.st_ino})) continue;
        const FileState now{static_cast<int64_t>(st.st_size),
                            int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
        if (static_cast<uint64_t>(st.st_size) > kMaxTorrentFileSize) {
            // No .torrent is that large, however the file goes on changing: it is never read,
            // never tried again quickly, and said once while it stays too large.
            Failure& failure = failures_[name];
            if (!failure.logged) {
                LogLine("Unable to load '%s' from the autoload folder: larger than %Lu bytes.",
                        path.c_str(), kMaxTorrentFileSize);
            }
            failure = Failure{now, 0, true};
            continue;
        }
        if (hooks.add(path)) {
            failures_.erase(name);
            ++result.loaded;
            const ErrorCode error =
                delete_loaded ? DeleteFile(path) : MovePath(path, path + ".loaded");
            if (error != kErrSuccess) LogLine("Unable to rename/delete '%s'.", path.c_str());
            continue;
        }
        if (RetryLater(path, failures_[name], now, wall_ms)) result.retry_in_ms = kRetryMs;
    }
    running_ = false;
    return result;
}

}  // namespace kv
