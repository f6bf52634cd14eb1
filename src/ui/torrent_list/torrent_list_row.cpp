/*
 * Fills TorrentListRows from engine torrents. TorrentStatusFill copies the status fields at the
 * current engine time, then a status string number is chosen. For errors, check results and
 * metadata fetching, a ready-made override text replaces that string. TorrentListRowsCopy does
 * this for every torrent into a reused array, and TorrentListRowsBuild wraps that copy in
 * EngineLock.
 */
#include "ui/torrent_list/torrent_list_row.h"

#include <mutex>

#include "engine/engine.h"
#include "engine/magnet_torrent.h"
#include "engine/torrent.h"
#include "os/engine_lock.h"
#include "platform/string_table.h"
#include "ui/torrent_list/torrent_list_status.h"
#include "util/str_format.h"

namespace kv {

const char* TorrentListStatusText(const TorrentListRow& row) {
    // The returned pointer stays valid only while the row's override is left unchanged.
    return row.status_override.empty() ? Str(row.status_string) : row.status_override.c_str();
}

int TorrentListRowIcon(const TorrentListRow& row) {
    return TorrentStatusIcon(row.state, row.progress, row.tracker_failed != 0);
}

void TorrentListRowFill(const Torrent& t, bool with_availability, TorrentListRow& row) {
    TorrentStatusFill(t, with_availability ? kStatusWithAvailability : 0, EngineNow32(), row);
    row.status_string = TorrentStatusString(row.state, row.progress);
    // Rows are reused across refreshes, so an override left from an earlier status must be cleared
    // first.
    row.status_override.clear();
    if (row.status_string == kStrStatusError) {
        row.status_override = StrFormatDup(Str(kStrStatusError), row.error_text.c_str());
    } else if (row.status_string == kStrStatusChecked) {
        row.status_override =
            StrFormatDup(Str(kStrStatusChecked), static_cast<int>(row.check_progress));
    } else if (row.fetching_metadata && (row.state & kStateRunning) &&
               !(row.state & kStatePaused)) {
        row.status_override = kFetchingMetadataText;
    }
}

void TorrentListRowsCopy(const Engine& engine, bool with_availability,
                         std::vector<TorrentListRow>& rows) {
    // Shrinking drops the rows past the torrent count; every remaining row is overwritten.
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
