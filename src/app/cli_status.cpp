/*
 * Builds the CLI's per-torrent status rows and their text. Snapshot copies each torrent's figures
 * while holding EngineLock. After releasing it, Snapshot derives transfer rates from counter
 * differences kept per torrent serial in samples_. Rates are recomputed only once a window of
 * kRateWindowMs has passed, so calls in between repeat the last rates. TorrentStateText and
 * TrackerStateText feed FormatStatusLine, which joins a row into one line.
 */
#include "app/cli_status.h"

#include <mutex>

#include "engine/engine.h"
#include "engine/recheck.h"
#include "engine/torrent.h"
#include "engine/torrent_peers.h"
#include "os/engine_lock.h"
#include "util/display_format.h"
#include "util/str_format.h"

namespace kv {
namespace {

// Shows the first tier that is not failing and has status text, falling back to the first tier.
// next_announce is 0 when no announce has happened yet or one is due. Example: interval 1800, last
// 1000, now 1600 gives elapsed 600 and next_announce 1200.
TrackerStatus SnapshotTracker(const Torrent& t, uint32_t now) {
    TrackerStatus status;
    if (t.tiers.empty()) return status;
    const TrackerTier* shown = t.tiers.front().get();
    for (const auto& tier : t.tiers) {
        if (!tier->failing && !tier->status.empty()) {
            shown = tier.get();
            break;
        }
    }
    status.present = true;
    status.in_flight = shown->in_flight != 0;
    status.failing = shown->failing != 0;
    status.text = shown->status;
    if ((t.state & kStateRunning) && !status.in_flight) {
        const uint32_t elapsed = now - shown->last_announce;
        status.next_announce =
            shown->last_announce == 0 || elapsed >= shown->interval ? 0 : shown->interval - elapsed;
    }
    return status;
}

}  // namespace

std::vector<TorrentStatus> StatusTracker::Snapshot(Engine& engine, uint64_t now_ms) {
    std::vector<TorrentStatus> rows;
    {
        std::lock_guard lock(EngineLock);
        rows.reserve(engine.torrents.size());
        for (const auto& t : engine.torrents) {
            TorrentStatus row;
            row.serial = t->serial;
            row.name = TorrentName(*t);
            row.state = t->state;
            row.finished = TorrentIsFinished(*t);
            row.progress = TorrentProgress(*t);
            row.check_progress = CheckProgress(*t);
            row.downloaded = t->downloaded;
            row.uploaded = t->uploaded;
            const ConnectedPeerCounts counts = PeersCount(*t);
            row.peers = counts.seeds + counts.others;
            row.seeds = counts.seeds;
            row.error_text = t->error_text;
            row.tracker = SnapshotTracker(*t, EngineNow32());
            rows.push_back(std::move(row));
        }
    }
    // Rates over whole windows of at least a second: blocks arrive in bursts (the disk
    // thread batches its work), so a shorter window mostly shows nothing or a spike.
    const uint64_t elapsed_ms = now_ms - previous_ms_;
    // The first call only opens a window. A torrent's first sample records its counters, and its
    // rates stay at their initial values until a later window.
    const bool new_window = previous_ms_ == 0 || elapsed_ms >= kRateWindowMs;
    for (TorrentStatus& row : rows) {
        Sample& sample = samples_[row.serial];
        if (new_window) {
            if (sample.seen && elapsed_ms > 0) {
                // Example: 500000 more bytes over 2000 ms gives 250000 bytes per second.
                sample.down_rate = (row.downloaded - sample.downloaded) * 1000 / elapsed_ms;
                sample.up_rate = (row.uploaded - sample.uploaded) * 1000 / elapsed_ms;
            }
            sample.downloaded = row.downloaded;
            sample.uploaded = row.uploaded;
            sample.seen = true;
        }
        row.down_rate = sample.down_rate;
        row.up_rate = sample.up_rate;
    }
    // previous_ms_ moves only at a window boundary, so elapsed_ms always measures from the start
    // of the current window.
    if (new_window) previous_ms_ = now_ms;
    return rows;
}

// The order of checks sets priority: error, then checking, then running. Paused counts only while
// the torrent is running.
std::string TorrentStateText(const TorrentStatus& s) {
    if (s.state & kStateError) return "Error: " + s.error_text;
    if (s.state & kStateChecking) {
        char text[32];
        StrFormat(text, "Checking %:.1d%%", s.check_progress);
        return text;
    }
    if (s.state & kStateRunning) {
        if (s.state & kStatePaused) return "Paused";
        return s.finished ? "Seeding" : "Downloading";
    }
    if (s.state & kStateQueued) return "Queued";
    return s.finished ? "Finished" : "Stopped";
}

std::string TrackerStateText(const TrackerStatus& tracker) {
    if (!tracker.present) return "no tracker";
    std::string text = "tracker ";
    // While an announce is in flight, both the text and the next-announce time are left out.
    if (tracker.in_flight) return text + "announcing";
    if (tracker.text.empty()) {
        text += tracker.failing ? "waiting" : "idle";
    } else {
        // The text may come from the tracker: no terminal control bytes.
        for (const char c : tracker.text)
            text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
    // Any engaged value is shown, including 0, so an announce that is due still reads "next
    // announce in".
    if (tracker.next_announce) {
        char duration[32];
        FormatDuration(duration, *tracker.next_announce);
        text += ", next announce in ";
        text += duration;
    }
    return text;
}

std::string FormatStatusLine(const TorrentStatus& s) {
    char down[kDisplayTextSize];
    char up[kDisplayTextSize];
    FormatSpeed(down, s.down_rate);
    FormatSpeed(up, s.up_rate);
    char line[1024];
    StrFormat(line, "%s  %s  %:.1d%%  down %s  up %s  peers %u (%u seeds)  %s", s.name.c_str(),
              TorrentStateText(s).c_str(), s.progress, down, up, s.peers, s.seeds,
              TrackerStateText(s.tracker).c_str());
    return line;
}

}  // namespace kv
