/*
 * Checks the advanced-settings layer, which lists, shows, parses and resets single rows by key,
 * and the readers that clamp stored indices and enums. Each test starts from records that hold
 * every row's default, so a row's text gets the change mark only after the test writes to r.main,
 * r.engine or r.disk, either directly or through SettingSetText. Rows are looked up through
 * FindSettingRow. Values are read back from the records' named fields or, generically, through
 * SettingGetInt on the row's field. Window placement is checked both as parsed values and as the
 * raw ten-byte block that holds it.
 */
#include "settings/advanced_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "tests/settings/test_records.h"

namespace kv {
namespace {

// If the key is in no setting table, .value() throws std::bad_optional_access, so a misspelt key
// fails the test instead of passing silently.
SettingRow Row(const char* key) {
    return FindSettingRow(key).value();
}

class AdvancedSettingsTest : public ::testing::Test {
  protected:
    // Loading from an empty BValue puts the rows at their defaults before each test, which the
    // unmarked texts and reset comparisons below rely on.
    void SetUp() override { SettingsFromBValue(BValue(), r.records); }
    test::TestRecords r;
};

// Maps rows back to their keys so that whole orderings can be compared as strings.
std::vector<std::string> Keys(const std::vector<SettingRow>& rows) {
    std::vector<std::string> keys;
    for (SettingRow row : rows)
        keys.push_back(SettingRowDef(row)->key);
    return keys;
}

TEST_F(AdvancedSettingsTest, ListsFlaggedRowsMainFirstThenEngineThenDisk) {
    EXPECT_EQ(Keys(AdvancedSettingRows(false)),
              (std::vector<std::string>{"show_in_tray", "tray_single_click", "net.low_cpu",
                                        "bt.slow_connect", "ipfilter", "queue.dont_count_slow_dl",
                                        "queue.dont_count_slow_ul", "peer.lazy_bitfield",
                                        "diskio.flush_files", "diskio.sparse_files", "diskio.delay",
                                        "diskio.write_queue_size", "diskio.use_partfile"}));
    // Passing true adds three more rows after peer.lazy_bitfield and before the first disk row,
    // and every other row keeps its place in table order.
    EXPECT_EQ(Keys(AdvancedSettingRows(true)),
              (std::vector<std::string>{
                  "show_in_tray", "tray_single_click", "net.low_cpu", "bt.slow_connect", "ipfilter",
                  "queue.dont_count_slow_dl", "queue.dont_count_slow_ul", "peer.lazy_bitfield",
                  "queue.start_hysteresis", "bt.extra_ul_rand", "bt.extra_ul_max",
                  "diskio.flush_files", "diskio.sparse_files", "diskio.delay",
                  "diskio.write_queue_size", "diskio.use_partfile"}));
}

TEST_F(AdvancedSettingsTest, TextShowsValuesAndMarksChangedOnes) {
    // At the default the text is plain: bool rows print as true or false rather than digits, and a
    // text row whose default is empty prints nothing.
    EXPECT_EQ(SettingText(Row("diskio.delay"), false, r.records), "500");
    EXPECT_EQ(SettingText(Row("net.low_cpu"), false, r.records), "true");
    EXPECT_EQ(SettingText(Row("language"), false, r.records), "-1");
    EXPECT_EQ(SettingText(Row("bind_ip"), false, r.records), "");

    r.disk.diskio_delay = 250;
    r.main.net_low_cpu = 0;
    r.main.bind_ip = "10.0.0.2";
    r.engine.bt_extra_ul_max = 6;
    // With the second argument true the '*' mark is dropped, so the same changed value prints
    // bare; these writes reach the disk, main and engine records.
    EXPECT_EQ(SettingText(Row("diskio.delay"), false, r.records), "*250");
    EXPECT_EQ(SettingText(Row("diskio.delay"), true, r.records), "250");
    EXPECT_EQ(SettingText(Row("net.low_cpu"), false, r.records), "*false");
    EXPECT_EQ(SettingText(Row("net.low_cpu"), true, r.records), "false");
    EXPECT_EQ(SettingText(Row("bind_ip"), false, r.records), "*10.0.0.2");
    EXPECT_EQ(SettingText(Row("bt.extra_ul_max"), false, r.records), "*6");

    // int64, bytes and blob rows have no text.
    r.main.tu = 5;
    EXPECT_EQ(SettingText(Row("tu"), false, r.records), "");
    EXPECT_EQ(SettingText(Row("gu"), false, r.records), "");
    EXPECT_EQ(SettingText(Row("lv_files"), false, r.records), "");
    // A row identifier past the last table also yields an empty text rather than failing.
    EXPECT_EQ(SettingText(MakeSettingRow(7, 0), false, r.records), "");
}

TEST_F(AdvancedSettingsTest, SetTextReadsCIntegersByTheRowsType) {
    struct Case {
        const char* key;
        const char* text;
        int64_t want;
    };
    // Text is read like a C integer. "0x20" is hex 32, "010" is octal 8, a sign and leading spaces
    // are accepted, reading stops at the first non-digit, and text with no digits gives 0. The
    // range check runs on the parsed value before it is narrowed. So 4294967297 gives the default
    // for diskio.delay but its low 32 bits for language, and 300 gives 300 - 256 = 44 in a byte
    // row.
    const Case cases[] = {
        {"diskio.delay", "0x20", 32},
        {"diskio.delay", "010", 8},
        {"diskio.delay", "-5", 500},  // below its range: the default
        {"language", "-5", -5},
        {"diskio.delay", "+7", 7},
        {"diskio.delay", "  12 ms", 12},
        {"diskio.delay", "abc", 0},
        {"diskio.delay", "4294967297", 500},  // past its range
        {"language", "4294967297", 1},        // a row without one keeps the low 32 bits
        {"bt.extra_ul_rand", "300", 44},      // low byte
        {"bt.extra_ul_rand", "-1", 255},
        {"diskio.use_partfile", "0", 0},
        {"net.low_cpu", "0x100", 0},  // low byte of a bool row
        {"tu", "-1", -1},             // sign-extended to 64 bits
        {"tu", "0x7fffffffffff", 0x7fffffffffff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.text);
        // SettingSetText succeeds even for out-of-range text, because it stores the default
        // instead of refusing.
        EXPECT_TRUE(SettingSetText(Row(c.key), c.text, r.records));
        // Reading through the row definition's field with SettingGetInt checks the stored value
        // whatever the row's width, widened to int64, so a byte row's 255 reads as 255 and not -1.
        EXPECT_EQ(SettingGetInt(SettingRowDef(Row(c.key))->field(r.records)), c.want);
    }
}

TEST_F(AdvancedSettingsTest, NumbersResetsAndTextRows) {
    EXPECT_TRUE(SettingSetText(Row("diskio.delay"), "0x20", r.records));
    // kSettingReset puts the row back at its default after the hex write changed it to 32.
    EXPECT_TRUE(SettingSetText(Row("diskio.delay"), kSettingReset, r.records));
    EXPECT_EQ(r.disk.diskio_delay, 500);

    // An int64_t argument sets a bool row directly; the '*' on "true" shows that this row's
    // default is off.
    EXPECT_TRUE(SettingSetText(Row("peer.lazy_bitfield"), int64_t(1), r.records));
    EXPECT_EQ(SettingBool(Row("peer.lazy_bitfield"), r.records), 1);
    EXPECT_EQ(SettingText(Row("peer.lazy_bitfield"), false, r.records), "*true");
    EXPECT_TRUE(SettingSetText(Row("peer.lazy_bitfield"), int64_t(0), r.records));
    EXPECT_EQ(SettingBool(Row("peer.lazy_bitfield"), r.records), 0);

    // Text rows store the string as written, so a tail that looks like a number is not parsed, and
    // an empty string is stored as empty rather than treated as a reset.
    EXPECT_TRUE(SettingSetText(Row("dir_last"), "/home/me/0x20", r.records));
    EXPECT_EQ(r.main.dir_last, "/home/me/0x20");
    EXPECT_TRUE(SettingSetText(Row("search_list"), "", r.records));
    EXPECT_EQ(r.main.search_list, "");
    EXPECT_TRUE(SettingSetText(Row("search_list"), kSettingReset, r.records));
    EXPECT_EQ(r.main.search_list, kDefaultSearchList);

    r.main.gu.fill(9);
    // Resetting a byte block such as gu zeroes all 16 of its bytes.
    EXPECT_TRUE(SettingSetText(Row("gu"), kSettingReset, r.records));
    EXPECT_EQ(r.main.gu, (std::array<uint8_t, 16>{}));

    // An index past the end of a table, or an identifier whose table does not exist, makes
    // SettingSetText return false, even for a reset.
    EXPECT_FALSE(SettingSetText(MakeSettingRow(0, 999), "1", r.records));
    EXPECT_FALSE(SettingSetText(MakeSettingRow(5, 0), kSettingReset, r.records));
}

TEST_F(AdvancedSettingsTest, BoolReadsOnlyBoolRows) {
    // SettingBool gives 1 or 0 for bool rows, reading any non-zero stored byte as 1, and gives -1
    // for every other row type and for an unknown row.
    EXPECT_EQ(SettingBool(Row("ipfilter"), r.records), 1);
    r.main.ipfilter = 2;  // written by hand into the file
    EXPECT_EQ(SettingBool(Row("ipfilter"), r.records), 1);
    EXPECT_EQ(SettingBool(Row("diskio.delay"), r.records), -1);
    EXPECT_EQ(SettingBool(Row("close_to_tray"), r.records), -1);  // a byte row
    EXPECT_EQ(SettingBool(MakeSettingRow(9, 9), r.records), -1);
}

// Values the program uses as indices or enums: out of range they read as the default, and
// the setter stores the default instead, while a stored value is kept as it was.
TEST_F(AdvancedSettingsTest, OutOfRangeValuesFallBackToTheDefault) {
    struct Case {
        const char* key;
        const char* text;
        int64_t want;
    };
    // update_gui_every accepts 4 but not 5, and 260 gives the default 1 rather than its low byte
    // 4, because the range is checked before narrowing. bind_port keeps 65535, but 0, 70000 and -1
    // all become 32459.
    const Case set_cases[] = {
        {"update_gui_every", "5", 1},  {"update_gui_every", "260", 1},
        {"update_gui_every", "4", 4},  {"proxy_type", "4", 0},
        {"proxy_type", "3", 3},        {"bind_port", "0", 32459},
        {"bind_port", "70000", 32459}, {"bind_port", "-1", 32459},
        {"bind_port", "65535", 65535},
    };
    for (const Case& c : set_cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.text);
        // Each case first resets the row, so a previous case's value cannot leak into this one.
        SettingSetText(Row(c.key), kSettingReset, r.records);
        EXPECT_TRUE(SettingSetText(Row(c.key), c.text, r.records));
        EXPECT_EQ(SettingGetInt(SettingRowDef(Row(c.key))->field(r.records)), c.want);
    }

    r.main.update_gui_every = 9;
    r.main.proxy_type = 200;
    r.main.bind_port = 70000;
    r.main.sched_table[5] = 3;
    r.main.sched_table[6] = 2;
    // The block holds x, y, width and height as little-endian 16-bit values, then a flags byte and
    // one more byte. Here 0x0320 is 800 and 0x0258 is 600, and the flags byte 0x80 reads as 0.
    r.main.mainwnd = {1, 0, 2, 0, 0x20, 0x03, 0x58, 0x02, 0x80, 0};
    // Each reader clamps on the way out. update_gui_every 9 gives the default interval of 1000 ms,
    // proxy_type 200 gives 0, and bind_port 70000 gives 32459. A schedule cell holding 3 reads as
    // full speed, and so does cell 168, one past the 168-hour table.
    EXPECT_EQ(GuiUpdateIntervalMs(r.main), 1000u);
    EXPECT_EQ(ProxyType(r.main), 0);
    EXPECT_EQ(BindPort(r.main), 32459);
    EXPECT_EQ(ScheduleCell(r.main, 5), kScheduleFullSpeed);
    EXPECT_EQ(ScheduleCell(r.main, 6), kScheduleTurnOff);
    EXPECT_EQ(ScheduleCell(r.main, 168), kScheduleFullSpeed);
    WindowPlacement placement = ReadWindowPlacement(r.main);
    EXPECT_EQ(placement.x, 1);
    EXPECT_EQ(placement.y, 2);
    EXPECT_EQ(placement.width, 800);
    EXPECT_EQ(placement.height, 600);
    EXPECT_EQ(placement.flags, 0);
    // The record keeps what was stored, so the file does not change behind the person's back.
    EXPECT_EQ(r.main.update_gui_every, 9);
    EXPECT_EQ(r.main.bind_port, 70000);
    EXPECT_EQ(r.main.mainwnd[8], 0x80);

    r.main.update_gui_every = 4;
    r.main.mainwnd[8] = kPlacementMaximized | kPlacementHiddenToTray;
    // A valid setting of 4 gives a 5000 ms interval, and the known flag bits pass through:
    // maximized with hidden-to-tray reads as 0x05.
    EXPECT_EQ(GuiUpdateIntervalMs(r.main), 5000u);
    EXPECT_EQ(ReadWindowPlacement(r.main).flags, 0x05);
}

TEST_F(AdvancedSettingsTest, WindowPlacementRoundTripsThroughItsBlock) {
    // Each value is stored low byte first as a 16-bit two's-complement number: -8 becomes F8 FF,
    // -30 becomes E2 FF, 1920 is 0x0780 and 1080 is 0x0438. The maximized flag lands in byte 8 as
    // 1, and the last byte stays 0.
    WindowPlacement placement{-8, -30, 1920, 1080, kPlacementMaximized};
    StoreWindowPlacement(r.main, placement);
    EXPECT_EQ(r.main.mainwnd,
              (std::array<uint8_t, 10>{0xF8, 0xFF, 0xE2, 0xFF, 0x80, 0x07, 0x38, 0x04, 1, 0}));
    WindowPlacement back = ReadWindowPlacement(r.main);
    EXPECT_EQ(back.x, -8);
    EXPECT_EQ(back.y, -30);
    EXPECT_EQ(back.width, 1920);
    EXPECT_EQ(back.height, 1080);
    EXPECT_EQ(back.flags, kPlacementMaximized);
}

}  // namespace
}  // namespace kv
