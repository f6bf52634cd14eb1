/*
 * Turns the engine's torrents into kavolin-cli's status text. Snapshot copies each torrent's
 * status, its first unreachable hand-added peer and, with --peers, its connections while holding
 * EngineLock. After releasing the lock it adds hash prefixes, marks shared names and computes run
 * totals. Every formatter works only on those copied rows. Run totals depend on the first-seen
 * counters a StatusTracker keeps across calls, so each Snapshot must go through the same tracker.
 */
#include "cli/cli_status.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "cli/cli_text_width.h"
#include "engine/engine.h"
#include "engine/magnet_torrent.h"
#include "engine/peer_record.h"
#include "engine/torrent.h"
#include "os/engine_lock.h"
#include "util/display_format.h"
#include "util/ipv4.h"
#include "util/str_format.h"

namespace kv {
namespace {

// The first peer given by hand that the connect step still tries and that has failed.
std::optional<HandPeerWait> SnapshotHandPeerWait(const Torrent& t, uint32_t now) {
    // Only a running torrent can report a waiting peer.
    if (!(t.state & kStateRunning)) return std::nullopt;
    const bool complete = TorrentIsComplete(t);
    std::optional<HandPeerWait> wait;
    for (const auto& record : t.peer_records) {
        const PeerRecord& r = *record;
        // Skips peers that were not added by hand, are connected, are banned, or whose last
        // attempt did not fail; a complete torrent also skips seeds.
        if (!r.by_hand || r.connection != nullptr || r.banned || r.last_error == kErrSuccess ||
            (complete && r.is_seed)) {
            continue;
        }
        // The first matching record supplies the details shown; each later match only adds to
        // `others`.
        if (wait) {
            ++wait->others;
            continue;
        }
        wait.emplace();
        wait->address = FormatIPv4(r.address) + ":" + std::to_string(r.port);
        wait->error = ErrorText(r.last_error);
        const uint32_t since = now - r.last_attempt;
        const uint32_t delay = HandPeerRetryDelay(r.attempts);
        // For example, a delay of 30 with 12 seconds since the attempt gives 18; with 40 seconds
        // since, it gives 0.
        wait->retry_in = since >= delay ? 0 : delay - since;
    }
    return wait;
}

// Decides whether the line carries an ETA: running, not paused, failed or checking, and not
// finished.
bool IsDownloading(const TorrentStatus& s) {
    return (s.state & kStateRunning) &&
           !(s.state & (kStatePaused | kStateError | kStateChecking)) && !s.finished;
}

std::string ShownName(const CliStatusRow& s) {
    std::string name = TerminalSafe(s.name);
    if (s.name_shared) name += " #" + s.hash_prefix;
    return name;
}

// Everything after the name, with its two-blank separator.
std::string LineTail(const CliStatusRow& s) {
    char down[kDisplayTextSize];
    char up[kDisplayTextSize];
    FormatSpeed(down, s.down_rate);
    FormatSpeed(up, s.up_rate);
    char fields[256];
    StrFormat(fields, "  %s  have %:.1d%%  down %s  up %s", TorrentStateText(s).c_str(), s.progress,
              down, up);
    std::string tail = fields;
    if (IsDownloading(s)) {
        tail += "  ETA ";
        // An ETA at or above kEtaComplete prints as "-" instead of a duration.
        if (s.eta >= kEtaComplete) {
            tail += "-";
        } else {
            char duration[kDisplayTextSize];
            FormatDuration(duration, s.eta);
            tail += duration;
        }
    }
    // Before anything came in, a torrent that is not complete has no ratio to speak of.
    if (s.downloaded == 0 && !s.finished) {
        tail += "  ratio -";
    } else {
        StrFormat(fields, "  ratio %:.3d", static_cast<int64_t>(s.ratio));
        tail += fields;
    }
    const uint32_t seeds = s.connected_seeds;
    // The total counts seeds too: 1 seed and 2 other peers read "peers 3 (1 seed)".
    StrFormat(fields, "  peers %u (%u %s)", seeds + s.connected_peers, seeds,
              seeds == 1 ? "seed" : "seeds");
    tail += fields;
    tail += "  ";
    tail += TrackerStateText(s.tracker);
    if (s.waiting) {
        char retry[kDisplayTextSize];
        FormatDuration(retry, s.waiting->retry_in);
        tail += "  waiting for peer " + s.waiting->address + " (" + TerminalSafe(s.waiting->error) +
                "), retry in " + retry;
        if (s.waiting->others > 0) tail += " (+" + std::to_string(s.waiting->others) + " more)";
    }
    return tail;
}

}  // namespace

std::vector<CliStatusRow> StatusTracker::Snapshot(Engine& engine) {
    std::vector<CliStatusRow> rows;
    {
        // The lock covers only the copying; hash prefixes, shared names and run totals are worked
        // out after it is released.
        std::lock_guard lock(EngineLock);
        const uint32_t now = EngineNow32();
        rows.resize(engine.torrents.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const Torrent& t = *engine.torrents[i];
            TorrentStatusFill(t, 0, now, rows[i]);
            rows[i].waiting = SnapshotHandPeerWait(t, now);
            if (with_peers_) PeerRowsFill(t, false, false, now, rows[i].peers);
        }
    }
    for (CliStatusRow& row : rows)
        row.hash_prefix = InfoHashPrefix(row.info_hash);
    MarkSharedNames(rows);
    UpdateRunTotals(rows);
    return rows;
}

void StatusTracker::UpdateRunTotals(std::vector<CliStatusRow>& rows) {
    for (CliStatusRow& row : rows) {
        // try_emplace inserts only on a serial's first sighting, so the baseline stays fixed on
        // later calls; entries are never removed.
        const Sample& sample =
            samples_.try_emplace(row.serial, Sample{row.downloaded, row.uploaded}).first->second;
        // The min keeps a counter that dropped below its baseline at 0 instead of wrapping. For
        // example, a baseline of 100 and a current count of 250 give 150.
        row.run_downloaded = row.downloaded - std::min(row.downloaded, sample.first_downloaded);
        row.run_uploaded = row.uploaded - std::min(row.uploaded, sample.first_uploaded);
    }
}

void MarkSharedNames(std::vector<CliStatusRow>& rows) {
    // Counts raw names rather than the terminal-safe shown names.
    std::unordered_map<std::string, int> counts;
    for (const CliStatusRow& row : rows)
        ++counts[row.name];
    for (CliStatusRow& row : rows)
        row.name_shared = counts[row.name] > 1;
}

std::string TorrentStateText(const TorrentStatus& s) {
    // The order sets precedence: error beats checking, checking beats running, and paused beats
    // fetching metadata.
    if (s.state & kStateError) return "Error: " + TerminalSafe(s.error_text);
    if (s.state & kStateChecking) {
        char text[48];
        StrFormat(text, "Checking %:.1d%% checked", s.check_progress);
        return text;
    }
    if (s.state & kStateRunning) {
        if (s.state & kStatePaused) return "Paused";
        if (s.fetching_metadata) return kFetchingMetadataText;
        return s.finished ? "Seeding" : "Downloading";
    }
    if (s.state & kStateQueued) return "Queued";
    return s.finished ? "Finished" : "Stopped";
}

std::string TrackerStateText(const TrackerStatus& tracker) {
    if (!tracker.present) return "no tracker";
    std::string text = "tracker ";
    // While an announce is in flight, no next-announce time is added.
    if (tracker.in_flight) return text + "announcing";
    if (tracker.text.empty()) {
        text += tracker.failing ? "waiting" : "idle";
    } else {
        // The text may come from the tracker: no terminal control bytes.
        text += TerminalSafe(tracker.text);
    }
    if (tracker.next_announce) {
        char duration[32];
        FormatDuration(duration, *tracker.next_announce);
        text += ", next announce in ";
        text += duration;
    }
    return text;
}

std::string FormatStatusLine(const CliStatusRow& s) {
    return ShownName(s) + LineTail(s);
}

std::string FormatStatusLineFit(const CliStatusRow& s, size_t columns) {
    std::string name = ShownName(s);
    const std::string tail = LineTail(s);
    const size_t name_columns = TextColumns(name);
    const size_t tail_columns = TextColumns(tail);
    // For example, with columns 80, a 70-column tail and a 40-column unshared name: room is 10,
    // least is max(12, 26) = 26, and keep is 26. The name is cut to 26, and the final cut then
    // trims 16 columns off the tail's end.
    if (name_columns + tail_columns > columns) {
        // The name gives way first, down to a third of the width (at least a few characters),
        // so that the state, progress and rates stay in view; then the end of the line is cut.
        // The hash that tells twins apart stays with the name.
        constexpr size_t kShortestName = 12;
        const std::string suffix = s.name_shared ? " #" + s.hash_prefix : "";
        const size_t room = columns > tail_columns ? columns - tail_columns : 0;
        const size_t least = std::max(kShortestName + suffix.size(), columns / 3);
        const size_t keep = std::max(room, std::min(least, name_columns));
        if (keep < name_columns) {
            // When keep leaves more than three columns beyond the suffix, only the bare name is
            // cut and the suffix is re-attached. Otherwise the whole shown name, suffix included,
            // is cut.
            name = keep > suffix.size() + 3
                       ? CutToColumns(TerminalSafe(s.name), keep - suffix.size(), true) + suffix
                       : CutToColumns(name, keep, true);
        }
    }
    // The name alone may still be too long, or the tail may exceed the width, so the joined line
    // is always cut.
    return CutToColumns(name + tail, columns);
}

std::string TimeStampPrefix(const std::tm& t) {
    char text[32];
    StrFormat(text, "[%02d:%02d:%02d] ", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string FormatSummary(const std::vector<CliStatusRow>& rows, uint32_t seconds) {
    size_t complete = 0;
    size_t failed = 0;
    uint64_t down = 0;
    uint64_t up = 0;
    for (const CliStatusRow& row : rows) {
        // An error counts as failed even when finished, and a checking torrent never counts as
        // complete. Each row lands in at most one of the two counts, so `other` at 243 cannot
        // underflow.
        if (row.state & kStateError) {
            ++failed;
        } else if (row.finished && !(row.state & kStateChecking)) {
            ++complete;
        }
        // Sums only what moved during this run, not the lifetime counters.
        down += row.run_downloaded;
        up += row.run_uploaded;
    }
    char down_text[kDisplayTextSize];
    char up_text[kDisplayTextSize];
    char duration[kDisplayTextSize];
    FormatSize(down_text, true, down);
    FormatSize(up_text, true, up);
    FormatDuration(duration, seconds);
    std::string text =
        std::to_string(rows.size()) + (rows.size() == 1 ? " torrent: " : " torrents: ");
    text += std::to_string(complete) + " complete";
    if (failed > 0) text += ", " + std::to_string(failed) + " failed";
    const size_t other = rows.size() - complete - failed;
    if (other > 0) text += ", " + std::to_string(other) + " incomplete";
    text += "; ";
    text += down_text;
    text += " down, ";
    text += up_text;
    text += " up in ";
    text += duration;
    return text;
}

}  // namespace kv
