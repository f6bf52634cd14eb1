/*
 * Tests the built-in string table and StringBlockSplit. Str returns an entry as a C string, and ""
 * for numbers out of range. StrItems splits a list entry at its '\0' separators. A block that is
 * split must hold exactly kBuiltinStringCount '\0'-ended entries followed by one more '\0'.
 */
#include "platform/string_table.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(StringTableTest, BuiltinBlockHoldsEveryEntryInNumberOrder) {
    const StringTable& table = BuiltinStringTable();
    EXPECT_EQ(table.count, kBuiltinStringCount);
    EXPECT_STREQ(Str(1), "Unable to find '%s'.");
    EXPECT_STREQ(Str(213), "Unable to load \"%s\". File is not a valid torrent file!");
    EXPECT_STREQ(Str(394), "Status");
    // The '|' here is plain text in the built-in table. List items there are separated by '\0'.
    EXPECT_STREQ(Str(396), "!Torrent Error|File: %s\n%s");
    EXPECT_STREQ(Str(397), "Source");
    EXPECT_STREQ(Str(398), "");
    // Both -1 and kStringSlots are out of range and give an empty string, not a null pointer.
    EXPECT_STREQ(Str(-1), "");
    EXPECT_STREQ(Str(kStringSlots), "");
    // Escapes in the texts survive as the bytes they stand for.
    EXPECT_NE(std::string(Str(10)).find(".\r\n\r\nDo you"), std::string::npos);
}

TEST(StringTableTest, ListEntriesSplitIntoItems) {
    const auto items = StrItems(5);
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items.front(), "(default)");
    EXPECT_EQ(items.back(), "4096 kB");
    // The length covers the items and their separators, the last one included.
    EXPECT_EQ(
        BuiltinStringTable().length[5],
        std::string("(default)|32 kB|64 kB|128 kB|256 kB|512 kB|1024 kB|2048 kB|4096 kB|").size());
    // An entry without separators is a list of one item.
    EXPECT_EQ(StrItems(394).size(), 1u);
}

TEST(StringTableTest, SplitRefusesBlocksOfAnotherShape) {
    // Two entries and the closing '\0' are too few entries.
    std::string few("a\0b\0\0", 5);
    StringTable table;
    EXPECT_FALSE(StringBlockSplit(few.data(), few.size(), table));

    std::string unterminated;
    for (int i = 0; i < kBuiltinStringCount; ++i)
        unterminated += std::string("x\0", 2);
    // The right number of entries is still refused without the final '\0'.
    EXPECT_FALSE(StringBlockSplit(unterminated.data(), unterminated.size(), table));

    std::string complete = unterminated + std::string(1, '\0');
    ASSERT_TRUE(StringBlockSplit(complete.data(), complete.size(), table));
    EXPECT_EQ(table.count, kBuiltinStringCount);
    EXPECT_STREQ(table.text[kBuiltinStringCount - 1], "x");
}

}  // namespace
}  // namespace kv
