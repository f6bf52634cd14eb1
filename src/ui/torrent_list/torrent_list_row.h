// TorrentListRow: the torrent list's copy of one torrent, and building the rows of every
// listed torrent.
//
// The list never reads the engine while it paints, sorts or copies: each refresh copies what
// it shows into a fresh array of rows under EngineLock, held only for the copy, and works on
// that array until the next refresh replaces it whole. A row is the engine's TorrentStatus
// (engine/torrent_status.h: the fields, their units and how rates, ETA and ratio are
// computed) plus the status text made from it. A row names its torrent by the torrent's
// serial, never by its address, so a row outliving its torrent cannot reach another torrent
// added later at the same address; commands look the serial up again under the lock.
//
// Threads: TorrentListRowsBuild takes EngineLock itself; TorrentListRowFill and
// TorrentListRowsCopy need it held.
// The rows are the user-interface thread's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/torrent_status.h"

namespace kv {

struct Engine;
struct Torrent;

struct TorrentListRow : TorrentStatus {
    int status_string = 0;        // UI string number of the status text
    std::string status_override;  // the formatted error or check text, else empty

    friend bool operator==(const TorrentListRow&, const TorrentListRow&) = default;
};

// The text of the Status column: the override when there is one, else the status string.
const char* TorrentListStatusText(const TorrentListRow& row);

// The status image of the row (see torrent_list_status.h).
int TorrentListRowIcon(const TorrentListRow& row);

// Copies one torrent. with_availability: compute the distributed copies (only while the
// Avail. column is shown; it walks every piece). EngineLock held.
void TorrentListRowFill(const Torrent& t, bool with_availability, TorrentListRow& row);

// One row per listed torrent, in the engine's list order, into `rows` (resized to fit). The
// rows' earlier contents are overwritten; handing in the array of an earlier refresh reuses
// its memory, so the copy allocates next to nothing while it holds the lock. EngineLock held.
void TorrentListRowsCopy(const Engine& engine, bool with_availability,
                         std::vector<TorrentListRow>& rows);

// The same, taking EngineLock for the copy only.
void TorrentListRowsBuild(Engine& engine, bool with_availability,
                          std::vector<TorrentListRow>& rows);

}  // namespace kv
