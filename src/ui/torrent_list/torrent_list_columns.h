// The torrent list's sixteen columns: their definitions and the text of each cell.
//
// A column's number is also its sort key (torrent_list_sort.h) and its position in the
// persisted layout (list_layout.h). Cell texts are made from a row alone, on demand while
// painting or copying.
//
// Threads: the user-interface thread (Str reads the active string table).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ui/toolkit/list_column.h"

namespace kv {

struct TorrentListRow;

enum TorrentListColumn : int {
    kColumnName = 0,
    kColumnQueue = 1,
    kColumnSize = 2,
    kColumnCompleted = 3,
    kColumnDownloaded = 4,
    kColumnDone = 5,
    kColumnStatus = 6,
    kColumnSeeds = 7,
    kColumnPeers = 8,
    kColumnDownSpeed = 9,
    kColumnUpSpeed = 10,
    kColumnEta = 11,
    kColumnUploaded = 12,
    kColumnRatio = 13,
    kColumnAvailability = 14,
    kColumnDebug = 15,
    kTorrentListColumnCount = 16,
};

extern const std::array<ListColumnDef, kTorrentListColumnCount> kTorrentListColumns;

// The text of one cell, in UTF-8.
std::string TorrentListCellText(const TorrentListRow& row, int column);

// Bit c set: column c of the two rows shows something different (the status image counts
// for the Name column).
uint32_t TorrentListChangedColumns(const TorrentListRow& a, const TorrentListRow& b);

}  // namespace kv
