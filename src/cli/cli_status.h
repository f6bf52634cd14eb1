// The status lines of kavolin-cli: one line per torrent with its name, state, progress,
// rates, time left, share ratio, the peers and seeds connected, and its tracker's state.
//
// A snapshot copies each torrent's TorrentStatus (engine/torrent_status.h, where the rates,
// the time left and the ratio are computed) under EngineLock, with what only these lines
// show; the lines are formatted from the snapshot without it.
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

#include "engine/peer_rows.h"
#include "engine/torrent_status.h"

namespace kv {

struct Engine;

// A peer given by hand that cannot be reached yet.
struct HandPeerWait {
    std::string address;  // "127.0.0.1:6881"
    std::string error;    // why the last attempt failed
    uint32_t retry_in = 0;
    uint32_t others = 0;  // more hand-added peers waiting besides this one
};

struct CliStatusRow : TorrentStatus {
    std::string hash_prefix;      // the first 8 hex digits of the info hash
    bool name_shared = false;     // another torrent shows the same name
    uint64_t run_downloaded = 0;  // since this tracker first saw the torrent
    uint64_t run_uploaded = 0;
    std::optional<HandPeerWait> waiting;
    std::vector<PeerRow> peers;  // established connections, with --peers only
};

// Copies the status lines' rows and counts what each torrent moved during this run.
class StatusTracker {
  public:
    // with_peers: each row also copies its torrent's connections (--peers).
    explicit StatusTracker(bool with_peers = false) : with_peers_(with_peers) {}

    // Copies every torrent's status; takes EngineLock.
    std::vector<CliStatusRow> Snapshot(Engine& engine);

    // What each row moved since this tracker first saw it: the part of Snapshot that needs
    // no engine, open to tests.
    void UpdateRunTotals(std::vector<CliStatusRow>& rows);

  private:
    struct Sample {
        uint64_t first_downloaded = 0;  // counters when first seen
        uint64_t first_uploaded = 0;
    };
    std::unordered_map<uint64_t, Sample> samples_;
    bool with_peers_;
};

// Sets name_shared on every row whose name another row has too.
void MarkSharedNames(std::vector<CliStatusRow>& rows);

// "Downloading", "Seeding", "Checking 26.1% checked", "Queued", "Paused", "Stopped",
// "Finished" or "Error: <text>".
std::string TorrentStateText(const TorrentStatus& status);

// "tracker working, next announce in 29m 50s", "tracker offline (timed out), next announce
// in 8s", "tracker announcing", "no tracker".
std::string TrackerStateText(const TrackerStatus& tracker);

// The whole line, without a time stamp and without a width limit.
std::string FormatStatusLine(const CliStatusRow& status);

// The line for a terminal `columns` wide: a long name is shortened first (keeping the state
// and progress in view), then the line is cut to the width.
std::string FormatStatusLineFit(const CliStatusRow& status, size_t columns);

// "[19:55:02] " for a line written to a pipe or file.
std::string TimeStampPrefix(const std::tm& local_time);

// The summary after the last status: "3 torrents: 2 complete, 1 failed; 64.0 MB down, 0
// bytes up in 1m 5s".
std::string FormatSummary(const std::vector<CliStatusRow>& rows, uint32_t seconds);

}  // namespace kv
