/*
 * Holds the torrent list's column table (string number, default width, hidden by default) and
 * turns a TorrentListRow into the text of each column. TorrentListChangedColumns compares two
 * snapshots of a row and reports, as a bit mask by column, which cells' inputs differ.
 */
#include "ui/torrent_list/torrent_list_columns.h"

#include "ui/torrent_list/torrent_list_row.h"
#include "util/display_format.h"
#include "util/str_format.h"

namespace kv {

// clang-format off
const std::array<ListColumnDef, kTorrentListColumnCount> kTorrentListColumns = {{
    {298, 200, false},  // Name
    {299, 22, false},   // #
    {303, 60, false},   // Size
    {292, 80, true},    // Completed
    {295, 80, true},    // Downloaded
    {294, 54, false},   // Done
    {304, 100, false},  // Status
    {301, 60, false},   // Seeds
    {300, 60, false},   // Peers
    {296, 80, false},   // Down speed
    {306, 80, false},   // Up speed
    {297, 55, false},   // ETA
    {305, 80, false},   // Uploaded
    {302, 45, false},   // Ratio
    {291, 45, false},   // Avail. / Availability
    {293, 60, true},    // Debug
}};
// clang-format on

namespace {

// Each helper formats into a stack buffer and returns it as a std::string, so callers keep no
// buffer.
std::string Size(uint64_t bytes) {
    char text[kDisplayTextSize];
    FormatSize(text, true, bytes);
    return text;
}

std::string Speed(uint32_t bytes_per_second) {
    char text[kDisplayTextSize];
    FormatSpeed(text, bytes_per_second);
    return text;
}

std::string Format(const char* format, auto... args) {
    char text[64];
    StrFormat(text, format, args...);
    return text;
}

}  // namespace

std::string TorrentListCellText(const TorrentListRow& row, int column) {
    switch (column) {
        case kColumnName:
            return row.name;
        case kColumnQueue:
            // A positive queue number is shown; otherwise "*" marks a torrent below its seeding
            // goal, and any other row is blank.
            if (row.queue_number > 0) return Format("%d", row.queue_number);
            return row.below_seeding_goal ? "*" : "";
        case kColumnSize:
            return Size(row.size);
        case kColumnCompleted:
            return Size(row.completed);
        case kColumnDownloaded:
            return Size(row.downloaded);
        case kColumnDone:
            return Format("%:.1d %%", static_cast<int>(row.progress));
        case kColumnStatus:
            return TorrentListStatusText(row);
        case kColumnSeeds:
            return Format("%d (%d)", row.connected_seeds, row.total_seeds);
        case kColumnPeers:
            return Format("%d (%d)", row.connected_peers, row.total_peers);
        case kColumnDownSpeed:
            return Speed(row.down_rate);
        case kColumnUpSpeed:
            return Speed(row.up_rate);
        case kColumnEta: {
            // A finished torrent (kEtaComplete) shows no time at all rather than a zero duration.
            if (row.eta == kEtaComplete) return "";
            char text[kDisplayTextSize];
            return FormatDuration(text, row.eta);
        }
        case kColumnUploaded:
            return Size(row.uploaded);
        case kColumnRatio:
            // Ratios of a million or more show as "inf".
            return row.ratio < 1'000'000 ? Format("%:.3d", row.ratio) : "inf";
        case kColumnAvailability:
            if (row.availability == kAvailabilityNotComputed) return "";
            // availability is 16.16 fixed point: 0x18000 gives the integer part 1 and the fraction
            // (0x8000 x 1000) >> 16 = 500, shown as "1.500"; the fraction is truncated, not
            // rounded.
            return Format("%d.%.3d", row.availability >> 16,
                          ((row.availability & 0xFFFF) * 1000) >> 16);
        case kColumnDebug:
            return Format("%d", row.pending_connections);
        // Column numbers outside the table give an empty cell.
        default:
            return "";
    }
}

// Bit n of the result is set when column n's inputs differ between a and b; identical rows give 0.
// 1u << column needs every column number below 32.
uint32_t TorrentListChangedColumns(const TorrentListRow& a, const TorrentListRow& b) {
    uint32_t mask = 0;
    const auto mark = [&](int column, bool changed) {
        if (changed) mask |= 1u << column;
    };
    // The name cell's bit also covers a change in the row icon from TorrentListRowIcon, so an icon
    // change alone marks it.
    mark(kColumnName, a.name != b.name || TorrentListRowIcon(a) != TorrentListRowIcon(b));
    mark(kColumnQueue,
         a.queue_number != b.queue_number || a.below_seeding_goal != b.below_seeding_goal);
    mark(kColumnSize, a.size != b.size);
    mark(kColumnCompleted, a.completed != b.completed);
    mark(kColumnDownloaded, a.downloaded != b.downloaded);
    mark(kColumnDone, a.progress != b.progress);
    mark(kColumnStatus,
         a.status_string != b.status_string || a.status_override != b.status_override);
    mark(kColumnSeeds, a.connected_seeds != b.connected_seeds || a.total_seeds != b.total_seeds);
    mark(kColumnPeers, a.connected_peers != b.connected_peers || a.total_peers != b.total_peers);
    mark(kColumnDownSpeed, a.down_rate != b.down_rate);
    mark(kColumnUpSpeed, a.up_rate != b.up_rate);
    mark(kColumnEta, a.eta != b.eta);
    mark(kColumnUploaded, a.uploaded != b.uploaded);
    mark(kColumnRatio, a.ratio != b.ratio);
    mark(kColumnAvailability, a.availability != b.availability);
    mark(kColumnDebug, a.pending_connections != b.pending_connections);
    return mask;
}

}  // namespace kv
