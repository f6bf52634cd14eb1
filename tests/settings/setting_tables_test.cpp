/*
 * Checks the static setting tables. Every (table, index) row identifier and every key must lead to
 * exactly one row definition, and resetting a row must write its default into the record that owns
 * it. The default search list must have the expected shape.
 */
#include "settings/setting_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/settings/test_records.h"

namespace kv {
namespace {

TEST(SettingTablesTest, RowIdentifiersAddressEveryRowOnce) {
    std::set<std::string> keys;
    size_t count = 0;
    for (uint16_t t = 0; t < kSettingTableCount; ++t) {
        auto rows = SettingTable(t);
        // Every row must resolve both ways, from its identifier to its own definition and from its
        // key back to that identifier, and no key may repeat across tables.
        for (size_t i = 0; i < rows.size(); ++i, ++count) {
            const SettingRow id = MakeSettingRow(t, uint16_t(i));
            EXPECT_EQ(SettingRowDef(id), &rows[i]);
            EXPECT_EQ(FindSettingRow(rows[i].key), id);
            EXPECT_TRUE(keys.insert(rows[i].key).second) << "repeated key " << rows[i].key;
        }
    }
    // There are 97 rows in all; table 0 has no index 86, and the identifier (3, 0) resolves to
    // nothing.
    EXPECT_EQ(count, 86u + 7u + 4u);
    EXPECT_EQ(SettingRowDef(MakeSettingRow(0, 86)), nullptr);
    EXPECT_EQ(SettingRowDef(MakeSettingRow(3, 0)), nullptr);
    EXPECT_EQ(FindSettingRow("no_such_key"), std::nullopt);
}

TEST(SettingTablesTest, RowsLandInTheirOwnRecords) {
    test::TestRecords r;
    // The records are not loaded first here, so each reset is what writes the default into r.disk,
    // r.engine and r.main respectively.
    SettingReset(*SettingRowDef(*FindSettingRow("diskio.delay")), r.records);
    SettingReset(*SettingRowDef(*FindSettingRow("bt.extra_ul_rand")), r.records);
    SettingReset(*SettingRowDef(*FindSettingRow("search_list")), r.records);
    EXPECT_EQ(r.disk.diskio_delay, 500);
    EXPECT_EQ(r.engine.bt_extra_ul_rand, 96);
    EXPECT_EQ(r.main.search_list, kDefaultSearchList);
}

TEST(SettingTablesTest, DefaultSearchListHasSixSitesASeparatorAndOneWebSearch) {
    std::string list = kDefaultSearchList;
    std::vector<std::string> lines;
    // Splits on CRLF. When no separator remains, find returns npos and substr takes the rest, so
    // the final line is kept.
    for (size_t start = 0;;) {
        size_t end = list.find("\r\n", start);
        lines.push_back(list.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    // There must be eight lines: six entries with a '|', a blank line at index 6, and one last
    // entry.
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 6) {
            EXPECT_TRUE(lines[i].empty());
        } else {
            EXPECT_NE(lines[i].find('|'), std::string::npos) << lines[i];
        }
    }
}

}  // namespace
}  // namespace kv
