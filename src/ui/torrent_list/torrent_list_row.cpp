#include "ui/torrent_list/torrent_list_row.h"

#include <algorithm>
#include <mutex>

#include "engine/engine.h"
#include "engine/queue_manager.h"
#include "engine/recheck.h"
#include "engine/torrent.h"
#include "engine/torrent_peers.h"
#include "os/engine_lock.h"
#include "peer/peer_connection.h"
#include "platform/string_table.h"
#include "ui/torrent_list/torrent_list_status.h"
#include "util/str_format.h"

namespace kv {
namespace {

uint32_t Eta(const Torrent& t, const TorrentListRow& row) {
    if (row.progress >= 1000) return kEtaComplete;
    if (row.down_rate == 0) return kEtaUnknown;
    const uint64_t skipped = t.picker.skipped_bytes();
    const uint64_t wanted = row.size > skipped ? row.size - skipped : 0;
    const uint64_t left = wanted > row.completed ? wanted - row.completed : 0;
    return static_cast<uint32_t>(left / row.down_rate);
}

}  // namespace

const char* TorrentListStatusText(const TorrentListRow& row) {
    return row.status_override.empty() ? Str(row.status_string) : row.status_override.c_str();
}

int TorrentListRowIcon(const TorrentListRow& row) {
    return TorrentStatusIcon(row.state, row.progress, row.tracker_failed != 0);
}

void TorrentListRowFill(const Torrent& t, bool with_availability, TorrentListRow& row) {
    row.serial = t.serial;
    row.name = TorrentName(t);
    row.size = TorrentTotalSize(t);
    row.uploaded = t.uploaded;
    row.completed = t.picker.completed_bytes();
    row.downloaded = t.downloaded;
    row.progress = static_cast<uint16_t>(TorrentProgress(t));
    row.state = t.state;
    row.tracker_failed = t.tiers.empty() ? 1 : (t.tiers.front()->failing != 0);
    row.below_seeding_goal =
        (t.state & (kStateRunning | kStateQueued)) && (t.job_flags & kJobBelowSeedingGoal);
    row.bandwidth_priority = t.bandwidth_priority;

    const TorrentPeerCountsResult counts = TorrentPeerCounts(t);
    row.connected_seeds = counts.connected_seeds;
    row.connected_peers = counts.connected_others;
    row.total_seeds = std::max(counts.record_seeds, counts.scraped_complete);
    row.total_peers = std::max(counts.record_others, counts.scraped_incomplete);

    uint64_t down = 0;
    uint64_t up = 0;
    for (const PeerConnection* peer : t.peers) {
        down += peer->meter.download_average;
        up += peer->meter.upload_average;
    }
    row.down_rate = static_cast<uint32_t>(std::min<uint64_t>(down, UINT32_MAX));
    row.up_rate = static_cast<uint32_t>(std::min<uint64_t>(up, UINT32_MAX));
    row.eta = Eta(t, row);
    row.ratio = Ratio(t);

    row.status_string = TorrentStatusString(t.state, row.progress);
    row.status_override.clear();
    if (row.status_string == kStrStatusError) {
        row.status_override = StrFormatDup(Str(kStrStatusError), t.error_text.c_str());
    } else if (row.status_string == kStrStatusChecked) {
        row.status_override =
            StrFormatDup(Str(kStrStatusChecked), static_cast<int>(CheckProgress(t)));
    }

    row.availability = with_availability ? t.picker.DistributedCopies() : kAvailabilityNotComputed;
    // Orders run 8, 10, 12, ...; finished torrents hold -1, which shifts to a negative number.
    row.queue_number = (t.queue_order - 6) >> 1;
    row.pending_connections = t.connects_opened;
}

void TorrentListRowsCopy(const Engine& engine, bool with_availability,
                         std::vector<TorrentListRow>& rows) {
    rows.resize(engine.torrents.size());
    for (size_t i = 0; i < rows.size(); ++i)
        TorrentListRowFill(*engine.torrents[i], with_availability, rows[i]);
}

void TorrentListRowsBuild(Engine& engine, bool with_availability,
                          std::vector<TorrentListRow>& rows) {
    std::lock_guard lock(EngineLock);
    TorrentListRowsCopy(engine, with_availability, rows);
}

}  // namespace kv
