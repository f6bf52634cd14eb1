// ListLayout: a list's persisted layout (sort byte, column order, visibility and widths), and
// its blob as kept in a setting such as lv_overview.
//
// The blob is 1 + 3 x column count bytes: byte 0 the sort byte; then per column, in
// definition order, its display rank (bit 7 set: hidden; among the shown columns a smaller
// rank lies further left) and its width as a little-endian uint16. The setting comes from a
// file anyone may have written: a blob of any other length (another version's column count,
// damage) is ignored and the defaults apply.
//
// Threads: any (pure functions).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ui/toolkit/list_column.h"

namespace kv {

inline constexpr uint8_t kListRankHidden = 0x80;

// The columns' default widths fit a font 5 pixels wide on average; `font_scale` (the list's
// average character width over this) widens them for the desktop's larger fonts so the usual
// texts are not cut. Stored widths are the user's own and are never scaled.
inline constexpr double kListFontCharWidth = 5.0;

struct ListLayout {
    uint8_t sort = 0;
    std::vector<uint8_t> rank;    // per column in definition order; bit 7 = hidden
    std::vector<uint16_t> width;  // pixels

    friend bool operator==(const ListLayout&, const ListLayout&) = default;
};

// Sort byte 0, ranks in definition order, the hidden-by-default columns hidden, default widths
// (scaled up by font_scale, never down).
ListLayout ListLayoutDefaults(std::span<const ListColumnDef> columns, double font_scale = 1.0);

// The layout of a stored blob, or the defaults when its length does not fit the columns.
ListLayout ListLayoutDecode(const std::string& blob, std::span<const ListColumnDef> columns,
                            double font_scale = 1.0);

std::string ListLayoutEncode(const ListLayout& layout);

// Narrows the shown columns of a default layout to fit `available` pixels, so no column starts
// out of view: the `stretch` column (the names, which read well cut) gives up its width down to
// its minimum first, then every other shown column in proportion to what it has above its
// minimum (its header's width). Widths already fitting, and hidden columns, are left alone.
void ListWidthsFit(std::vector<uint16_t>& width, const std::vector<bool>& shown,
                   const std::vector<uint16_t>& minimum, int stretch, int available);

// The columns in display order, left to right, hidden ones included (their place is where
// they return when shown again). Ties in rank keep definition order.
std::vector<int> ListLayoutDisplayOrder(const ListLayout& layout);

}  // namespace kv
