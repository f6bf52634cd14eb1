// The status lines of kavolin-cli: one line per torrent with its name, state, progress,
// rates, time left, share ratio, the peers and seeds connected, and its tracker's state.
//
// A snapshot is copied from the engine under EngineLock; the lines are formatted from the
// snapshot without it. Rates are the payload counters' growth over the last whole window (a
// second on a terminal; the time between two lines on a pipe).
//
// Line (every field labelled, names and messages from outside made terminal-safe):
//   name  Downloading  have 62.5%  down 1.5 kB/s  up 0.0 kB/s  ETA 2m 3s  ratio 0.120
//   peers 3 (1 seed)  tracker working, next announce in 29m 50s
// A name that two torrents share is followed by the start of each one's info hash
// ("name #1a2b3c4d"); a checking torrent reads "Checking 26.1% checked  have 26.2%".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv {

struct Engine;

// The tracker shown for a torrent: its first tier that works, else its first tier.
struct TrackerStatus {
    bool present = false;  // the torrent has a tier
    bool in_flight = false;
    bool failing = false;
    std::string text;  // "working" or the last error message; empty before any answer
    // Seconds to the tier's next announce, for a Running torrent between announces.
    std::optional<uint32_t> next_announce;
};

// A peer given by hand that cannot be reached yet.
struct HandPeerWait {
    std::string address;  // "127.0.0.1:6881"
    std::string error;    // why the last attempt failed
    uint32_t retry_in = 0;
    uint32_t others = 0;  // more hand-added peers waiting besides this one
};

struct TorrentStatus {
    uint64_t serial = 0;
    std::string name;
    std::string hash_prefix;      // the first 8 hex digits of the info hash
    bool name_shared = false;     // another torrent shows the same name
    uint8_t state = 0;            // kState* flags
    bool finished = false;        // every wanted piece is had
    uint32_t progress = 0;        // per mille
    uint32_t check_progress = 0;  // per mille of a recheck
    uint64_t wanted_bytes = 0;    // bytes of the wanted files
    uint64_t completed_bytes = 0;
    uint64_t downloaded = 0;  // payload bytes, all time
    uint64_t uploaded = 0;
    uint64_t run_downloaded = 0;  // since this tracker first saw the torrent
    uint64_t run_uploaded = 0;
    uint64_t down_rate = 0;  // bytes per second over the last window
    uint64_t up_rate = 0;
    uint32_t peers = 0;  // connected
    uint32_t seeds = 0;  // of them, seeds
    std::string error_text;
    TrackerStatus tracker;
    std::optional<HandPeerWait> waiting;
};

class StatusTracker {
  public:
    // window_ms: the rate window, at least this long between two rate samples.
    explicit StatusTracker(uint64_t window_ms = 1000) : window_ms_(window_ms) {}

    // Copies every torrent's status; takes EngineLock. `now_ms` is a monotonic clock.
    std::vector<TorrentStatus> Snapshot(Engine& engine, uint64_t now_ms);

    // Rates from counters: the part of Snapshot that needs no engine, open to tests.
    void UpdateRates(std::vector<TorrentStatus>& rows, uint64_t now_ms);

  private:
    struct Sample {
        bool seen = false;
        uint64_t first_downloaded = 0;  // counters when first seen
        uint64_t first_uploaded = 0;
        uint64_t downloaded = 0;  // counters at the start of the window
        uint64_t uploaded = 0;
        uint64_t down_rate = 0;  // of the last whole window
        uint64_t up_rate = 0;
    };
    uint64_t window_ms_;
    std::unordered_map<uint64_t, Sample> samples_;
    uint64_t previous_ms_ = 0;
    bool started_ = false;
};

// Sets name_shared on every row whose name another row has too.
void MarkSharedNames(std::vector<TorrentStatus>& rows);

// "Downloading", "Seeding", "Checking 26.1% checked", "Queued", "Paused", "Stopped",
// "Finished" or "Error: <text>".
std::string TorrentStateText(const TorrentStatus& status);

// "tracker working, next announce in 29m 50s", "tracker offline (timed out), next announce
// in 8s", "tracker announcing", "no tracker".
std::string TrackerStateText(const TrackerStatus& tracker);

// The whole line, without a time stamp and without a width limit.
std::string FormatStatusLine(const TorrentStatus& status);

// The line for a terminal `columns` wide: a long name is shortened first (keeping the state
// and progress in view), then the line is cut to the width.
std::string FormatStatusLineFit(const TorrentStatus& status, size_t columns);

// "[19:55:02] " for a line written to a pipe or file.
std::string TimeStampPrefix(const std::tm& local_time);

// The summary after the last status: "3 torrents: 2 complete, 1 failed; 64.0 MB down, 0
// bytes up in 1m 5s".
std::string FormatSummary(const std::vector<TorrentStatus>& rows, uint32_t seconds);

}  // namespace kv
