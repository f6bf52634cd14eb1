/*
 * Orders torrent list rows by a sort byte whose low 7 bits pick the column and whose bit 7
 * reverses the order. CompareColumn turns one column into -1, 0 or 1; TorrentListCompare breaks
 * ties by name and applies the reversal; TorrentListSort feeds that comparison to a stable sort;
 * TorrentListSortAfterClick works out the next sort byte from a header click. Most numeric columns
 * put the larger value first, while Queue and ETA put the smaller first.
 */
#include "ui/torrent_list/torrent_list_sort.h"

#include <strings.h>

#include <algorithm>

#include "engine/torrent.h"
#include "ui/torrent_list/torrent_list_columns.h"
#include "ui/torrent_list/torrent_list_row.h"

namespace kv {
namespace {

// -1, 0 or 1 with the larger value first.
template <typename T>
int LargerFirst(T a, T b) {
    return a > b ? -1 : (a < b ? 1 : 0);
}

// Mirror of LargerFirst, for example SmallerFirst(3, 5) is -1, so 3 sorts first.
template <typename T>
int SmallerFirst(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// strcasecmp may return any magnitude, so it is folded to -1, 0 or 1 before being negated or
// returned.
int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Any column without a case here, the name column among them, compares equal, so only the name
// tie-break in TorrentListCompare orders it.
int CompareColumn(const TorrentListRow& a, const TorrentListRow& b, int column) {
    switch (column) {
        case kColumnQueue: {
            // Unsigned, so rows without a number (0 or negative) come last.
            const int by_number = SmallerFirst(static_cast<uint32_t>(a.queue_number),
                                               static_cast<uint32_t>(b.queue_number));
            // A queue number of -1 becomes 4294967295 as uint32_t, so it sorts after every
            // positive number.
            if (by_number != 0) return by_number;
            // On equal queue numbers a row still below its seeding goal comes first, because true
            // is larger than false.
            const int by_goal = LargerFirst(a.below_seeding_goal, b.below_seeding_goal);
            if (by_goal != 0) return by_goal;
            // Masking leaves 0 or the running flag, so running rows come before stopped ones when
            // all else is equal.
            return LargerFirst(a.state & kStateRunning, b.state & kStateRunning);
        }
        case kColumnSize:
            return LargerFirst(a.size, b.size);
        case kColumnCompleted:
            return LargerFirst(a.completed, b.completed);
        case kColumnDownloaded:
            return LargerFirst(a.downloaded, b.downloaded);
        case kColumnUploaded:
            return LargerFirst(a.uploaded, b.uploaded);
        case kColumnDone:
            return LargerFirst(a.progress, b.progress);
        case kColumnStatus:
            // Descending.
            return -Sign(::strcasecmp(TorrentListStatusText(a), TorrentListStatusText(b)));
        case kColumnSeeds:
            return LargerFirst(a.connected_seeds, b.connected_seeds);
        case kColumnPeers:
            return LargerFirst(a.connected_peers, b.connected_peers);
        case kColumnDownSpeed:
            return LargerFirst(a.down_rate, b.down_rate);
        case kColumnUpSpeed:
            return LargerFirst(a.up_rate, b.up_rate);
        case kColumnRatio:
            return LargerFirst(a.ratio, b.ratio);
        case kColumnEta:
            // The shortest remaining time comes first.
            return SmallerFirst(a.eta, b.eta);
        case kColumnAvailability:
            return LargerFirst(a.availability, b.availability);
        default:
            return 0;
    }
}

}  // namespace

int TorrentListCompare(const TorrentListRow& a, const TorrentListRow& b, uint8_t sort) {
    // Only the column bits select the comparison; for example, sort 0x85 compares column 5 and is
    // reversed below.
    int result = CompareColumn(a, b, sort & kSortColumnMask);
    if (result == 0) result = Sign(::strcasecmp(a.name.c_str(), b.name.c_str()));
    // The reversal is applied after the tie-break, so in a reversed order the names also run from
    // Z to A.
    return (sort & kSortReversed) ? -result : result;
}

void TorrentListSort(std::vector<TorrentListRow>& rows, uint8_t sort) {
    std::stable_sort(rows.begin(), rows.end(),
                     [sort](const TorrentListRow& a, const TorrentListRow& b) {
                         // stable_sort needs a strict "less than", so only a negative result puts
                         // a before b.
                         return TorrentListCompare(a, b, sort) < 0;
                     });
}

uint8_t TorrentListSortAfterClick(uint8_t sort, int column) {
    // A second click on the same column toggles bit 7: 0x03 becomes 0x83, and then 0x03 again.
    if ((sort & kSortColumnMask) == column) return sort ^ kSortReversed;
    // A different column starts out unreversed, because masking clears bit 7.
    return static_cast<uint8_t>(column & kSortColumnMask);
}

}  // namespace kv
