#include "cli/cli_status.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "cli/cli_text_width.h"
#include "engine/engine.h"
#include "engine/peer_record.h"
#include "engine/recheck.h"
#include "engine/torrent.h"
#include "engine/torrent_peers.h"
#include "os/engine_lock.h"
#include "util/display_format.h"
#include "util/ipv4.h"
#include "util/str_format.h"

namespace kv {
namespace {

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

// The first peer given by hand that the connect step still tries and that has failed.
std::optional<HandPeerWait> SnapshotHandPeerWait(const Torrent& t, uint32_t now) {
    if (!(t.state & kStateRunning)) return std::nullopt;
    const bool complete = TorrentIsComplete(t);
    std::optional<HandPeerWait> wait;
    for (const auto& record : t.peer_records) {
        const PeerRecord& r = *record;
        if (!r.by_hand || r.connection != nullptr || r.banned || r.last_error == kErrSuccess ||
            (complete && r.is_seed)) {
            continue;
        }
        if (wait) {
            ++wait->others;
            continue;
        }
        wait.emplace();
        wait->address = FormatIPv4(r.address) + ":" + std::to_string(r.port);
        wait->error = ErrorText(r.last_error);
        const uint32_t since = now - r.last_attempt;
        const uint32_t delay = HandPeerRetryDelay(r.attempts);
        wait->retry_in = since >= delay ? 0 : delay - since;
    }
    return wait;
}

std::string HexPrefix(const InfoHash& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < 4; ++i) {
        text += kDigits[hash[i] >> 4];
        text += kDigits[hash[i] & 0xF];
    }
    return text;
}

bool IsDownloading(const TorrentStatus& s) {
    return (s.state & kStateRunning) &&
           !(s.state & (kStatePaused | kStateError | kStateChecking)) && !s.finished;
}

std::string ShownName(const TorrentStatus& s) {
    std::string name = TerminalSafe(s.name);
    if (s.name_shared) name += " #" + s.hash_prefix;
    return name;
}

// Everything after the name, with its two-blank separator.
std::string LineTail(const TorrentStatus& s) {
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
        const uint64_t left =
            s.wanted_bytes > s.completed_bytes ? s.wanted_bytes - s.completed_bytes : 0;
        if (s.down_rate == 0) {
            tail += "-";
        } else {
            const uint64_t seconds = (left + s.down_rate - 1) / s.down_rate;
            char duration[kDisplayTextSize];
            FormatDuration(duration, seconds > UINT32_MAX ? UINT32_MAX : uint32_t(seconds));
            tail += duration;
        }
    }
    // Uploaded over downloaded; a torrent that downloaded nothing (a seeder from the start)
    // counts against its size once it has it.
    const uint64_t base = s.downloaded > 0 ? s.downloaded : (s.finished ? s.wanted_bytes : 0);
    if (base == 0) {
        tail += "  ratio -";
    } else {
        const unsigned __int128 per_mille =
            static_cast<unsigned __int128>(s.uploaded) * 1000 / base;
        StrFormat(fields, "  ratio %:.3d",
                  static_cast<int64_t>(per_mille > INT32_MAX ? INT32_MAX : per_mille));
        tail += fields;
    }
    StrFormat(fields, "  peers %u (%u %s)", s.peers, s.seeds, s.seeds == 1 ? "seed" : "seeds");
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

std::vector<TorrentStatus> StatusTracker::Snapshot(Engine& engine, uint64_t now_ms) {
    std::vector<TorrentStatus> rows;
    {
        std::lock_guard lock(EngineLock);
        const uint32_t now = EngineNow32();
        rows.reserve(engine.torrents.size());
        for (const auto& t : engine.torrents) {
            TorrentStatus row;
            row.serial = t->serial;
            row.name = TorrentName(*t);
            row.hash_prefix = HexPrefix(t->info_hash);
            row.state = t->state;
            row.finished = TorrentIsFinished(*t);
            row.progress = TorrentProgress(*t);
            row.check_progress = CheckProgress(*t);
            const uint64_t total = TorrentTotalSize(*t);
            const uint64_t skipped = t->picker.skipped_bytes();
            row.wanted_bytes = total > skipped ? total - skipped : 0;
            row.completed_bytes = t->picker.completed_bytes();
            row.downloaded = t->downloaded;
            row.uploaded = t->uploaded;
            const ConnectedPeerCounts counts = PeersCount(*t);
            row.peers = counts.seeds + counts.others;
            row.seeds = counts.seeds;
            row.error_text = t->error_text;
            row.tracker = SnapshotTracker(*t, now);
            row.waiting = SnapshotHandPeerWait(*t, now);
            rows.push_back(std::move(row));
        }
    }
    MarkSharedNames(rows);
    UpdateRates(rows, now_ms);
    return rows;
}

void StatusTracker::UpdateRates(std::vector<TorrentStatus>& rows, uint64_t now_ms) {
    // Rates over whole windows: blocks arrive in bursts (the disk thread batches its work),
    // so a shorter window mostly shows nothing or a spike.
    const uint64_t elapsed_ms = now_ms - previous_ms_;
    const bool new_window = !started_ || elapsed_ms >= window_ms_;
    for (TorrentStatus& row : rows) {
        Sample& sample = samples_[row.serial];
        if (!sample.seen) {
            sample.first_downloaded = row.downloaded;
            sample.first_uploaded = row.uploaded;
        }
        row.run_downloaded = row.downloaded - std::min(row.downloaded, sample.first_downloaded);
        row.run_uploaded = row.uploaded - std::min(row.uploaded, sample.first_uploaded);
        if (!sample.seen || new_window) {
            if (sample.seen && started_ && elapsed_ms > 0) {
                sample.down_rate = row.downloaded >= sample.downloaded
                                       ? (row.downloaded - sample.downloaded) * 1000 / elapsed_ms
                                       : 0;
                sample.up_rate = row.uploaded >= sample.uploaded
                                     ? (row.uploaded - sample.uploaded) * 1000 / elapsed_ms
                                     : 0;
            }
            sample.downloaded = row.downloaded;
            sample.uploaded = row.uploaded;
            sample.seen = true;
        }
        row.down_rate = sample.down_rate;
        row.up_rate = sample.up_rate;
    }
    if (new_window) {
        previous_ms_ = now_ms;
        started_ = true;
    }
}

void MarkSharedNames(std::vector<TorrentStatus>& rows) {
    std::unordered_map<std::string, int> counts;
    for (const TorrentStatus& row : rows)
        ++counts[row.name];
    for (TorrentStatus& row : rows)
        row.name_shared = counts[row.name] > 1;
}

std::string TorrentStateText(const TorrentStatus& s) {
    if (s.state & kStateError) return "Error: " + TerminalSafe(s.error_text);
    if (s.state & kStateChecking) {
        char text[48];
        StrFormat(text, "Checking %:.1d%% checked", s.check_progress);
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

std::string FormatStatusLine(const TorrentStatus& s) {
    return ShownName(s) + LineTail(s);
}

std::string FormatStatusLineFit(const TorrentStatus& s, size_t columns) {
    std::string name = ShownName(s);
    const std::string tail = LineTail(s);
    const size_t name_columns = TextColumns(name);
    const size_t tail_columns = TextColumns(tail);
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
            name = keep > suffix.size() + 3
                       ? CutToColumns(TerminalSafe(s.name), keep - suffix.size(), true) + suffix
                       : CutToColumns(name, keep, true);
        }
    }
    return CutToColumns(name + tail, columns);
}

std::string TimeStampPrefix(const std::tm& t) {
    char text[32];
    StrFormat(text, "[%02d:%02d:%02d] ", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string FormatSummary(const std::vector<TorrentStatus>& rows, uint32_t seconds) {
    size_t complete = 0;
    size_t failed = 0;
    uint64_t down = 0;
    uint64_t up = 0;
    for (const TorrentStatus& row : rows) {
        if (row.state & kStateError) {
            ++failed;
        } else if (row.finished && !(row.state & kStateChecking)) {
            ++complete;
        }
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
