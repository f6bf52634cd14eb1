// The torrent list's order: one sort byte, whose low 7 bits are the column number and whose
// bit 7 reverses the whole order.
//
// Sorting compares raw values, never display texts (the Status column excepted, which has
// no other value). Every tie falls back to the names compared case-insensitively, and the
// reversed order negates the whole comparison, tie-break included.
//
// Threads: the user-interface thread (the Status column reads the string table).
#pragma once

#include <cstdint>
#include <vector>

namespace kv {

struct TorrentListRow;

inline constexpr uint8_t kSortReversed = 0x80;
inline constexpr uint8_t kSortColumnMask = 0x7F;

// Negative when a sorts before b under the sort byte.
int TorrentListCompare(const TorrentListRow& a, const TorrentListRow& b, uint8_t sort);

// Sorts the rows in place; equal rows keep their order.
void TorrentListSort(std::vector<TorrentListRow>& rows, uint8_t sort);

// The sort byte after a click on the header of `column`: the same column flips bit 7, another
// one becomes the sort column, not reversed.
uint8_t TorrentListSortAfterClick(uint8_t sort, int column);

}  // namespace kv
