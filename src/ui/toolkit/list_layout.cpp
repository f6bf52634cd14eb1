/*
 * Converts between a list's column definitions, its ListLayout and the stored byte blob, and
 * computes the display order and fitted widths. Decode falls back to Defaults on a length
 * mismatch, Encode writes the same 1 + 3 x n form back, and ListWidthsFit works only on width
 * vectors, leaving ranks untouched.
 */
#include "ui/toolkit/list_layout.h"

#include <algorithm>
#include <numeric>

namespace kv {

ListLayout ListLayoutDefaults(std::span<const ListColumnDef> columns, double font_scale) {
    // Never narrower than the table; and an odd font's huge scale must not wrap a width.
    const double scale = font_scale > 1.0 ? std::min(font_scale, 16.0) : 1.0;
    ListLayout layout;
    for (size_t i = 0; i < columns.size(); ++i) {
        // Rank starts as the definition index with the hidden bit ORed in: a hidden column 3 gets
        // 0x83.
        layout.rank.push_back(static_cast<uint8_t>(i | (columns[i].hidden ? kListRankHidden : 0)));
        layout.width.push_back(static_cast<uint16_t>(columns[i].width * scale + 0.5));
    }
    return layout;
}

ListLayout ListLayoutDecode(const std::string& blob, std::span<const ListColumnDef> columns,
                            double font_scale) {
    // With 16 columns, for example, only a 49-byte blob is accepted.
    if (blob.size() != 1 + 3 * columns.size()) return ListLayoutDefaults(columns, font_scale);
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(blob[i]); };
    ListLayout layout;
    layout.sort = byte(0);
    for (size_t i = 0; i < columns.size(); ++i) {
        const size_t at = 1 + 3 * i;
        layout.rank.push_back(byte(at));
        // Low byte first: bytes 0x2C, 0x01 give 300.
        layout.width.push_back(static_cast<uint16_t>(byte(at + 1) | byte(at + 2) << 8));
    }
    return layout;
}

std::string ListLayoutEncode(const ListLayout& layout) {
    std::string blob(1 + 3 * layout.rank.size(), '\0');
    blob[0] = static_cast<char>(layout.sort);
    for (size_t i = 0; i < layout.rank.size(); ++i) {
        const size_t at = 1 + 3 * i;
        // A width vector shorter than rank writes 0 for the missing widths, so the blob's length
        // follows the rank count alone.
        const uint16_t width = i < layout.width.size() ? layout.width[i] : 0;
        blob[at] = static_cast<char>(layout.rank[i]);
        blob[at + 1] = static_cast<char>(width & 0xFF);
        blob[at + 2] = static_cast<char>(width >> 8);
    }
    return blob;
}

std::vector<int> ListLayoutDisplayOrder(const ListLayout& layout) {
    std::vector<int> order(layout.rank.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        // The hidden bit is masked off, so a hidden column keeps its place among the shown ones.
        return (layout.rank[a] & ~kListRankHidden) < (layout.rank[b] & ~kListRankHidden);
    });
    return order;
}

void ListWidthsFit(std::vector<uint16_t>& width, const std::vector<bool>& shown,
                   const std::vector<uint16_t>& minimum, int stretch, int available) {
    const size_t n = width.size();
    // Mismatched vector sizes, or no positive space, leave every width untouched.
    if (shown.size() != n || minimum.size() != n || available <= 0) return;
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i)
        total += shown[i] ? width[i] : 0;
    int64_t excess = total - available;
    if (excess <= 0) return;
    const auto spare = [&](size_t i) -> int64_t {
        return shown[i] && width[i] > minimum[i] ? width[i] - minimum[i] : 0;
    };
    // A stretch out of range, such as -1, skips this step.
    if (stretch >= 0 && static_cast<size_t>(stretch) < n) {
        const int64_t take = std::min(excess, spare(static_cast<size_t>(stretch)));
        width[static_cast<size_t>(stretch)] =
            static_cast<uint16_t>(width[static_cast<size_t>(stretch)] - take);
        excess -= take;
    }
    int64_t spare_total = 0;
    for (size_t i = 0; i < n; ++i)
        spare_total += spare(i);
    if (excess <= 0 || spare_total == 0) return;
    const int64_t share = std::min(excess, spare_total);
    int64_t taken = 0;
    // Excess 30 with spares 40 and 20: the share is 30, the first column gives ceil(40 x 30 / 60)
    // = 20, and the second gives min(20, 10, 30 - 20) = 10.
    for (size_t i = 0; i < n && taken < share; ++i) {
        // Rounded up, so the sum reaches the share before the last column.
        const int64_t take =
            std::min({spare(i), (spare(i) * share + spare_total - 1) / spare_total, share - taken});
        width[i] = static_cast<uint16_t>(width[i] - take);
        taken += take;
    }
}

}  // namespace kv
