/*
 * Checks the list layout helpers against the torrent list's 16-column table. Covered are the
 * defaults and their font scaling, and a blob of one sort byte plus three bytes per column (rank,
 * then width as low and high byte) that decodes to the defaults at any other length. Also covered
 * are the display order by rank and the shrinking of widths to fit the space available.
 */
#include "ui/toolkit/list_layout.h"

#include <gtest/gtest.h>

#include "ui/torrent_list/torrent_list_columns.h"

namespace kv {
namespace {

// Hidden columns carry kListRankHidden on top of their rank.
TEST(ListLayout, DefaultsFollowTheColumnTable) {
    const ListLayout layout = ListLayoutDefaults(kTorrentListColumns);
    EXPECT_EQ(layout.sort, 0);
    ASSERT_EQ(layout.rank.size(), 16u);
    EXPECT_EQ(layout.rank[kColumnName], 0);
    EXPECT_EQ(layout.rank[kColumnCompleted], 3 | kListRankHidden);
    EXPECT_EQ(layout.rank[kColumnDownloaded], 4 | kListRankHidden);
    EXPECT_EQ(layout.rank[kColumnDebug], 15 | kListRankHidden);
    EXPECT_EQ(layout.width[kColumnName], 200);
    EXPECT_EQ(layout.width[kColumnQueue], 22);
    EXPECT_EQ(layout.width[kColumnAvailability], 45);
}

TEST(ListLayout, DefaultWidthsGrowWithTheFontButStoredWidthsStayTheUsers) {
    // A larger font widens the defaults; a smaller one never narrows them below the table.
    EXPECT_EQ(ListLayoutDefaults(kTorrentListColumns, 1.5).width[kColumnName], 300);
    EXPECT_EQ(ListLayoutDefaults(kTorrentListColumns, 1.5).width[kColumnDone], 81);
    EXPECT_EQ(ListLayoutDefaults(kTorrentListColumns, 0.6).width[kColumnDone], 54);
    EXPECT_EQ(ListLayoutDefaults(kTorrentListColumns, 1e9).width[kColumnName], 3200);
    // A damaged blob gives the scaled defaults; a whole one keeps its widths as stored.
    EXPECT_EQ(ListLayoutDecode("x", kTorrentListColumns, 1.5),
              ListLayoutDefaults(kTorrentListColumns, 1.5));
    ListLayout stored = ListLayoutDefaults(kTorrentListColumns);
    stored.width[kColumnDone] = 40;
    // Widths from a whole blob are kept as stored: Done stays 40 at scale 1.5.
    EXPECT_EQ(ListLayoutDecode(ListLayoutEncode(stored), kTorrentListColumns, 1.5), stored);
}

TEST(ListLayout, BlobHoldsSortThenRankAndLittleEndianWidthPerColumn) {
    ListLayout layout = ListLayoutDefaults(kTorrentListColumns);
    layout.sort = 0x87;
    layout.rank[kColumnName] = 5;
    layout.rank[kColumnSize] = 0;
    layout.width[kColumnName] = 0x0123;
    const std::string blob = ListLayoutEncode(layout);
    // 1 sort byte plus 3 bytes for each of the 16 columns gives 49.
    ASSERT_EQ(blob.size(), 1u + 3 * 16);
    EXPECT_EQ(static_cast<uint8_t>(blob[0]), 0x87);
    EXPECT_EQ(static_cast<uint8_t>(blob[1]), 5);
    // 0x0123 is stored low byte first, at bytes 2 and 3 of the name column's triple.
    EXPECT_EQ(static_cast<uint8_t>(blob[2]), 0x23);
    EXPECT_EQ(static_cast<uint8_t>(blob[3]), 0x01);
    // The debug column's triple starts at 1 + 3 * 15 = 46.
    EXPECT_EQ(static_cast<uint8_t>(blob[1 + 3 * kColumnDebug]), 15 | kListRankHidden);
    EXPECT_EQ(ListLayoutDecode(blob, kTorrentListColumns), layout);
}

TEST(ListLayout, BlobOfAnotherLengthGivesTheDefaults) {
    const ListLayout defaults = ListLayoutDefaults(kTorrentListColumns);
    std::string blob = ListLayoutEncode(defaults);
    // The changed sort byte shows that none of these blobs is read; each decodes to the defaults.
    // The blobs are empty, cut to 46 bytes, 50 bytes long, and 46 bytes of 0x7F.
    blob[0] = 3;
    for (const std::string& bad :
         {std::string(), blob.substr(0, 46), blob + '\0', std::string(1 + 3 * 15, '\x7F')}) {
        EXPECT_EQ(ListLayoutDecode(bad, kTorrentListColumns), defaults) << bad.size();
    }
}

TEST(ListLayout, DisplayOrderSortsByRankKeepingHiddenColumnsInPlace) {
    ListLayout layout = ListLayoutDefaults(kTorrentListColumns);
    // All ranks are zero except three, so rank-0 columns come first in table order and the name
    // column, at rank 3, comes last.
    layout.rank.assign(16, 0);
    layout.rank[kColumnName] = 3;
    layout.rank[kColumnSize] = 1 | kListRankHidden;
    layout.rank[kColumnStatus] = 1;
    const std::vector<int> order = ListLayoutDisplayOrder(layout);
    // Equal ranks keep definition order.
    EXPECT_EQ(order[0], kColumnQueue);
    EXPECT_EQ(order[1], kColumnCompleted);
    EXPECT_EQ(order.back(), kColumnName);
    const auto at = [&](int column) {
        return std::find(order.begin(), order.end(), column) - order.begin();
    };
    // Size and Status are both at rank 1 once the hidden flag is set aside, and Size keeps its
    // earlier place from the table.
    EXPECT_LT(at(kColumnSize), at(kColumnStatus));
}

// The shown widths add up to 200 + 60 + 100 = 360, and the hidden 500 is never counted. At 300 the
// names give up all 60. At 250 the names give up 100, down to their minimum, and the other 10
// comes as 4 from the 60 and 6 from the 100. At 100 every width stops at its minimum.
TEST(ListLayout, FittingTakesFromTheNamesFirstThenFromEveryShownColumnAlike) {
    const std::vector<bool> shown = {true, true, false, true};
    const std::vector<uint16_t> minimum = {100, 20, 10, 40};
    struct Case {
        int available;
        std::vector<uint16_t> fitted;
    } cases[] = {
        {600, {200, 60, 500, 100}},  // fits: left as it is (hidden widths never count)
        {300, {140, 60, 500, 100}},  // the names give up 60
        {250, {100, 56, 500, 94}},   // names down to their minimum, then 10 from the others
        {100, {100, 20, 500, 40}},   // never below any minimum
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> width = {200, 60, 500, 100};
        // With 0 passed, column 0 is the one that gives first.
        ListWidthsFit(width, shown, minimum, 0, c.available);
        EXPECT_EQ(width, c.fitted) << c.available;
    }
}

}  // namespace
}  // namespace kv
