// The torrent list's decisions on plain rows: status texts and images, cell texts, the order
// and the context menu's enabling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/torrent.h"
#include "ui/torrent_list/torrent_list_columns.h"
#include "ui/torrent_list/torrent_list_commands.h"
#include "ui/torrent_list/torrent_list_row.h"
#include "ui/torrent_list/torrent_list_sort.h"
#include "ui/torrent_list/torrent_list_status.h"

namespace kv {
namespace {

// Single-letter aliases of the engine's state bits keep each case table row on one line; a case's
// state is these bits ored together.
constexpr uint8_t R = kStateRunning;
constexpr uint8_t C = kStateChecking;
constexpr uint8_t E = kStateError;
constexpr uint8_t P = kStatePaused;
constexpr uint8_t Q = kStateQueued;

// Each case is checked against both functions. The text depends only on state and progress, while
// the image also depends on a failed tracker. For example, R|Q at 999 gives the Downloading text
// with either the plain or the tracker-failed downloading image.
TEST(TorrentListStatus, FirstMatchingRuleGivesTextAndImage) {
    struct Case {
        uint8_t state;
        uint32_t progress;
        bool tracker_failed;
        int text;
        int icon;
    };
    // The rows go from the strongest rule down: Error wins over Running and Queued, Checking wins
    // over a failed tracker, and Paused wins over Running. A torrent counts as forced only when it
    // is Running without Queued. Progress is in tenths of a percent, so 1000 is complete and 999
    // is not. P|Q gives the Paused text but the Queued image.
    const Case cases[] = {
        {E | R | Q, 1000, false, kStrStatusError, kStatusIconError},
        {C | Q, 500, true, kStrStatusChecked, kStatusIconInactive},
        {R | P | Q, 300, true, kStrStatusPaused, kStatusIconPaused},
        {R | Q, 999, false, kStrStatusDownloading, kStatusIconDownloading},
        {R | Q, 1000, false, kStrStatusSeeding, kStatusIconSeeding},
        {R | Q, 999, true, kStrStatusDownloading, kStatusIconDownloadingTrackerFailed},
        {R | Q, 1000, true, kStrStatusSeeding, kStatusIconSeedingTrackerFailed},
        {R, 10, false, kStrStatusDownloadingForced, kStatusIconDownloading},
        {R, 1000, true, kStrStatusSeedingForced, kStatusIconSeedingTrackerFailed},
        {P | Q, 10, false, kStrStatusPaused, kStatusIconQueued},
        {Q, 1000, false, kStrStatusQueuedSeed, kStatusIconQueuedSeed},
        {0, 1000, true, kStrStatusFinished, kStatusIconFinished},
        {Q, 999, false, kStrStatusQueued, kStatusIconQueued},
        {0, 0, false, kStrStatusStopped, kStatusIconInactive},
    };
    for (const Case& c : cases) {
        // The trace names the failing case, since the table rows carry no label of their own.
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << " progress " << c.progress);
        EXPECT_EQ(TorrentStatusString(c.state, c.progress), c.text);
        EXPECT_EQ(TorrentStatusIcon(c.state, c.progress, c.tracker_failed), c.icon);
    }
}

// Only the name and the Stopped text are set; every other field keeps the default of
// TorrentListRow, and the menu cases below rely on those defaults.
TorrentListRow Row(std::string name) {
    TorrentListRow row;
    row.name = std::move(name);
    row.status_string = kStrStatusStopped;
    return row;
}

TEST(TorrentListCells, TextsOfEachColumn) {
    TorrentListRow row = Row("name");
    row.queue_number = 3;
    // 9999 is still shown in bytes; the 10000 on the next line is already shown in kB.
    row.size = 9999;
    // Sizes divide by 1024 and cut to one decimal: 10000 / 1024 = 9.77 gives "9.7 kB", and 1536000
    // / 1048576 = 1.46 gives "1.4 MB", not the rounded 1.5.
    row.completed = 10000;
    row.downloaded = 1536000;
    // Progress is in tenths of a percent, so 999 reads "99.9 %".
    row.progress = 999;
    row.connected_seeds = 2;
    row.total_seeds = 17;
    row.connected_peers = 0;
    row.total_peers = 4;
    // 2048 bytes per second is "2.0 kB/s"; a rate of zero still keeps the kB/s form.
    row.down_rate = 2048;
    row.up_rate = 0;
    // 90 seconds splits into "1m 30s".
    row.eta = 90;
    row.uploaded = 0;
    // The ratio is in thousandths: 1234 reads "1.234".
    row.ratio = 1234;
    // Availability is fixed point, with whole copies above bit 16 and the fraction below it: 3
    // copies plus 0x8000, half of 0x10000, read "3.500".
    row.availability = (3u << 16) | 0x8000;
    row.pending_connections = 5;
    const std::pair<int, std::string> expected[] = {
        {kColumnName, "name"},          {kColumnQueue, "3"},
        {kColumnSize, "9999 bytes"},    {kColumnCompleted, "9.7 kB"},
        {kColumnDownloaded, "1.4 MB"},  {kColumnDone, "99.9 %"},
        {kColumnStatus, "Stopped"},     {kColumnSeeds, "2 (17)"},
        {kColumnPeers, "0 (4)"},        {kColumnDownSpeed, "2.0 kB/s"},
        {kColumnUpSpeed, "0.0 kB/s"},   {kColumnEta, "1m 30s"},
        {kColumnUploaded, "0 bytes"},   {kColumnRatio, "1.234"},
        {kColumnAvailability, "3.500"}, {kColumnDebug, "5"},
    };
    // The column number goes into the failure message, because the pairs themselves carry no
    // label.
    for (const auto& [column, text] : expected)
        EXPECT_EQ(TorrentListCellText(row, column), text) << "column " << column;
}

TEST(TorrentListCells, EdgeValues) {
    TorrentListRow row = Row("x");
    // A finished torrent has no queue number: "*" while it still seeds for its goal.
    row.queue_number = -4;
    row.below_seeding_goal = 1;
    EXPECT_EQ(TorrentListCellText(row, kColumnQueue), "*");
    row.below_seeding_goal = 0;
    EXPECT_EQ(TorrentListCellText(row, kColumnQueue), "");
    row.queue_number = 0;
    EXPECT_EQ(TorrentListCellText(row, kColumnQueue), "");

    // A complete ETA leaves the cell blank, while an unknown one shows "inf".
    row.eta = kEtaComplete;
    EXPECT_EQ(TorrentListCellText(row, kColumnEta), "");
    row.eta = kEtaUnknown;
    EXPECT_EQ(TorrentListCellText(row, kColumnEta), "inf");

    // 999999 thousandths is the largest ratio still printed as a number; from 1000000 the cell
    // reads "inf".
    row.ratio = 999'999;
    EXPECT_EQ(TorrentListCellText(row, kColumnRatio), "999.999");
    row.ratio = 1'000'000;
    EXPECT_EQ(TorrentListCellText(row, kColumnRatio), "inf");

    // An uncomputed availability leaves the cell empty, unlike 0, which prints "0.000".
    row.availability = kAvailabilityNotComputed;
    EXPECT_EQ(TorrentListCellText(row, kColumnAvailability), "");
    row.availability = 0x0001FFFF;  // the fraction is cut, never rounded up to the next copy
    EXPECT_EQ(TorrentListCellText(row, kColumnAvailability), "1.999");
    row.availability = 0;
    EXPECT_EQ(TorrentListCellText(row, kColumnAvailability), "0.000");

    row.progress = 1000;
    EXPECT_EQ(TorrentListCellText(row, kColumnDone), "100.0 %");
    // 5 tenths of a percent prints with its leading zero as "0.5 %".
    row.progress = 5;
    EXPECT_EQ(TorrentListCellText(row, kColumnDone), "0.5 %");

    // A non-empty status_override replaces the text that status_string would give.
    row.status_string = kStrStatusError;
    row.status_override = "Error: disk full";
    EXPECT_EQ(TorrentListCellText(row, kColumnStatus), "Error: disk full");
}

// Each name is followed by one space, so the expected strings end with a space too.
std::string Names(const std::vector<TorrentListRow>& rows) {
    std::string names;
    for (const TorrentListRow& row : rows)
        names += row.name + " ";
    return names;
}

// The four rows share values on purpose: alpha and delta have 1 seed each, alpha and charlie 200
// bytes each, and charlie and delta queue -4. This makes every column need the name tie-break
// somewhere.
TEST(TorrentListSort, OrdersByColumnWithNameTieBreakAndReversal) {
    std::vector<TorrentListRow> rows;
    const auto add = [&](std::string name, uint32_t seeds, uint64_t size, uint32_t eta,
                         int32_t queue, int status) {
        TorrentListRow row = Row(std::move(name));
        row.connected_seeds = seeds;
        row.size = size;
        row.eta = eta;
        row.queue_number = queue;
        row.status_string = status;
        rows.push_back(row);
    };
    add("delta", 1, 300, kEtaComplete, -4, kStrStatusSeeding);
    add("Bravo", 5, 100, 10, 2, kStrStatusDownloading);
    add("alpha", 1, 200, kEtaUnknown, 1, kStrStatusQueued);
    add("charlie", 0, 200, 5, -4, kStrStatusStopped);

    struct Case {
        uint8_t sort;
        const char* names;
    };
    // Name order ignores case, which puts Bravo between alpha and charlie. By size, the largest
    // comes first, and alpha and charlie (both 200) fall back to their names. Status runs Stopped,
    // Seeding, Queued, Downloading.
    const Case cases[] = {
        {kColumnName, "alpha Bravo charlie delta "},
        {kColumnName | kSortReversed, "delta charlie Bravo alpha "},
        // Most connected seeds first; equal ones by name.
        {kColumnSeeds, "Bravo alpha delta charlie "},
        // Reversed, the name tie-break is reversed too.
        {kColumnSeeds | kSortReversed, "charlie delta alpha Bravo "},
        {kColumnSize, "delta alpha charlie Bravo "},
        // Smaller first, unknown and complete last.
        {kColumnEta, "charlie Bravo delta alpha "},
        // Queue numbers unsigned: rows without one come last.
        {kColumnQueue, "alpha Bravo charlie delta "},
        // Status texts descending.
        {kColumnStatus, "charlie delta alpha Bravo "},
        // Unknown sort columns fall back to the names.
        {0x7E, "alpha Bravo charlie delta "},
    };
    // Each case sorts the order left by the previous case. The expected names therefore have to
    // follow from the column and the name tie-break alone, not from where the rows started.
    for (const Case& c : cases) {
        TorrentListSort(rows, c.sort);
        EXPECT_EQ(Names(rows), c.names) << "sort " << int(c.sort);
    }
}

TEST(TorrentListSort, QueueColumnThenGoalThenRunning) {
    // None of the three rows has a queue number. Rows still below their seeding goal come before
    // the others, and among those the running one comes first, which gives c, b, a.
    std::vector<TorrentListRow> rows = {Row("a"), Row("b"), Row("c")};
    for (TorrentListRow& row : rows)
        row.queue_number = -4;
    rows[0].below_seeding_goal = 0;
    rows[1].below_seeding_goal = 1;
    rows[2].below_seeding_goal = 1;
    rows[2].state = kStateRunning;
    TorrentListSort(rows, kColumnQueue);
    EXPECT_EQ(Names(rows), "c b a ");
}

TEST(TorrentListSort, HeaderClickFlipsOrChoosesColumn) {
    // Clicking the current column flips kSortReversed on or off. Clicking another column chooses
    // it unreversed, whatever the old direction was.
    EXPECT_EQ(TorrentListSortAfterClick(kColumnSeeds, kColumnSeeds), kColumnSeeds | kSortReversed);
    EXPECT_EQ(TorrentListSortAfterClick(kColumnSeeds | kSortReversed, kColumnSeeds), kColumnSeeds);
    EXPECT_EQ(TorrentListSortAfterClick(kColumnSeeds | kSortReversed, kColumnSize), kColumnSize);
}

// Row never sets bandwidth_priority, so every case expects the default value as the common
// priority 1. A Properties entry is enabled only when exactly one torrent is selected.
TEST(TorrentListMenu, EnablingFollowsEachSelectedTorrent) {
    struct Case {
        std::vector<uint8_t> states;
        TorrentMenuState expected;
    };
    // stop, recheck, start, pause, force_start, properties, common priority.
    const Case cases[] = {
        {{0}, {false, true, true, false, true, true, 1}},
        {{R | Q}, {true, false, false, true, true, true, 1}},
        {{R}, {true, false, true, true, false, true, 1}},
        {{R | P}, {true, false, true, true, true, true, 1}},
        {{Q}, {true, false, false, true, true, true, 1}},
        {{C}, {true, false, true, true, false, true, 1}},
        {{E}, {false, true, true, false, true, true, 1}},
        // A stopped and a forced torrent together offer all five; two grey Properties.
        {{0, R}, {true, true, true, true, true, false, 1}},
    };
    for (const Case& c : cases) {
        // All rows are pushed before any pointer is taken, because a later push_back could move
        // the elements and leave earlier pointers dangling.
        std::vector<TorrentListRow> rows;
        for (uint8_t state : c.states) {
            rows.push_back(Row("t"));
            rows.back().state = state;
        }
        std::vector<const TorrentListRow*> selection;
        for (const TorrentListRow& row : rows)
            selection.push_back(&row);
        const TorrentMenuState menu = TorrentMenuStateFor(selection);
        // Only the first state is traced; for the one two-torrent case, that first state 0 is
        // enough to find it.
        SCOPED_TRACE(testing::Message() << "first state " << int(c.states[0]));
        EXPECT_EQ(menu.stop, c.expected.stop);
        EXPECT_EQ(menu.recheck, c.expected.recheck);
        EXPECT_EQ(menu.start, c.expected.start);
        EXPECT_EQ(menu.pause, c.expected.pause);
        EXPECT_EQ(menu.force_start, c.expected.force_start);
        EXPECT_EQ(menu.properties, c.expected.properties);
        EXPECT_EQ(menu.common_priority, c.expected.common_priority);
    }
}

// Two rows with the same priority report it; once they differ, common_priority becomes -1, so no
// entry is checked.
TEST(TorrentListMenu, PriorityIsCheckedOnlyWhenShared) {
    std::vector<TorrentListRow> rows = {Row("a"), Row("b")};
    rows[0].bandwidth_priority = 2;
    rows[1].bandwidth_priority = 2;
    std::vector<const TorrentListRow*> selection = {&rows[0], &rows[1]};
    EXPECT_EQ(TorrentMenuStateFor(selection).common_priority, 2);
    rows[1].bandwidth_priority = 0;
    EXPECT_EQ(TorrentMenuStateFor(selection).common_priority, -1);
}

}  // namespace
}  // namespace kv
