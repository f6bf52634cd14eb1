// One pass over the auto-load folder: every "*.torrent" in it (any case), in name order, goes
// through the add road; a file that was added (or was already loaded) is then deleted or
// renamed to "<name>.loaded", which takes it out of the next pass.
//
// A file that does not load may still be arriving: a copy into the folder is seen before its
// last byte. Such a file is tried again about a second later, for as long as it keeps
// changing (within a bound), and only a file that stays the same and still does not load is
// logged as a failure. Failed files stay where they are and are tried again at the next pass.
// A file larger than any .torrent (bencode/torrent_size_limit.h) is never read nor retried.
//
// Threads: the front end's thread. Run() is not re-entered while a pass runs (the desktop
// program's add may show a question, which runs its event loop).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct AutoloadHooks {
    // Adds the file (AddTorrentFile, quietly); true when it was added or was already loaded.
    std::function<bool(const std::string& path)> add;
    // The .torrent copies of the loaded torrents. A pass never touches them, so a folder that
    // is also where the copies live keeps them.
    std::function<std::vector<std::string>()> known_copies;
};

struct AutoloadScanResult {
    int loaded = 0;                       // files added or found already loaded
    std::optional<uint32_t> retry_in_ms;  // a file still arriving is due to be tried again
};

// True for a name that the folder's pattern takes: it ends in ".torrent", in any case.
bool IsAutoloadName(std::string_view name);

class AutoloadScan {
  public:
    // Time between two tries of a file that is still arriving, how long a file must stay
    // unchanged before its failure counts, and how many quick tries a file gets at most.
    static constexpr uint32_t kRetryMs = 1000;
    static constexpr int64_t kSettleMs = 2000;
    static constexpr int kMaxRetries = 60;

    // `wall_ms`: the real-time clock (UTC milliseconds), compared with the files' change
    // times.
    AutoloadScanResult Run(const std::string& folder, bool delete_loaded,
                           const AutoloadHooks& hooks, int64_t wall_ms);

    bool running() const { return running_; }

  private:
    struct FileState {
        int64_t size = -1;
        int64_t change_ns = 0;  // st_ctime: every write moves it and no copy tool can set it
        bool operator==(const FileState&) const = default;
    };
    struct Failure {
        FileState state;
        int retries = 0;
        bool logged = false;
    };

    // Whether a file that did not load is given another quick try.
    bool RetryLater(const std::string& path, Failure& failure, const FileState& now,
                    int64_t wall_ms);

    std::map<std::string, Failure> failures_;  // by file name
    bool running_ = false;
};

}  // namespace kv
