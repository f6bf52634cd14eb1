// The status lines of kavolin-cli: one line per torrent with its name, state, progress,
// rates, the peers and seeds connected, and its tracker's state.
//
// A snapshot is copied from the engine under EngineLock; the lines are formatted from the
// snapshot without it. Rates are the payload counters' growth over the last whole second.
#pragma once

#include <cstdint>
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

struct TorrentStatus {
    uint64_t serial = 0;
    std::string name;
    uint8_t state = 0;            // kState* flags
    bool finished = false;        // every wanted piece is had
    uint32_t progress = 0;        // per mille
    uint32_t check_progress = 0;  // per mille of a recheck
    uint64_t downloaded = 0;      // payload bytes, all time
    uint64_t uploaded = 0;
    uint64_t down_rate = 0;  // bytes per second since the last snapshot
    uint64_t up_rate = 0;
    uint32_t peers = 0;  // connected
    uint32_t seeds = 0;  // of them, seeds
    std::string error_text;
    TrackerStatus tracker;
};

class StatusTracker {
  public:
    // Copies every torrent's status; takes EngineLock. `now_ms` is a monotonic clock.
    std::vector<TorrentStatus> Snapshot(Engine& engine, uint64_t now_ms);

  private:
    static constexpr uint64_t kRateWindowMs = 1000;
    struct Sample {
        bool seen = false;
        uint64_t downloaded = 0;  // counters at the start of the window
        uint64_t uploaded = 0;
        uint64_t down_rate = 0;  // of the last whole window
        uint64_t up_rate = 0;
    };
    std::unordered_map<uint64_t, Sample> samples_;
    uint64_t previous_ms_ = 0;
};

// "Downloading", "Seeding", "Checking", "Queued", "Paused", "Stopped", "Finished" or
// "Error: <text>".
std::string TorrentStateText(const TorrentStatus& status);

// "tracker working, next announce in 29m 50s", "tracker offline (timed out), next announce
// in 8s", "tracker announcing", "no tracker".
std::string TrackerStateText(const TrackerStatus& tracker);

// name  state  62.5%  down 1.2 MB/s  up 0.0 kB/s  peers 3 (1 seeds)  tracker working, ...
std::string FormatStatusLine(const TorrentStatus& status);

}  // namespace kv
