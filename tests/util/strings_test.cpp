/*
 * Checks the string helpers against expected results. Most of them cut text in place by writing
 * NULs, and others walk tokens, trim, copy within a bound and read NUL-separated lists. The empty,
 * missing and null cases are covered too.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

#include <string>

#include "util/memory.h"

namespace kv {
namespace {

TEST(StringsTest, StartsWith) {
    EXPECT_TRUE(StrStartsWith("announce.php", "announce"));
    EXPECT_TRUE(StrStartsWith("abc", ""));
    EXPECT_FALSE(StrStartsWith("Announce", "announce"));
    EXPECT_FALSE(StrStartsWith("ann", "announce"));
    EXPECT_TRUE(StrStartsWith(std::string("d8:announce"), "d8:"));
}

TEST(StringsTest, SplitAtCutsAtTheFirstOccurrenceOnly) {
    char text[] = "key=value=more";
    // The first '=' becomes a NUL and the text after it is returned; later '=' signs stay.
    char* rest = StrSplitAt(text, '=');
    EXPECT_STREQ(text, "key");
    EXPECT_STREQ(rest, "value=more");

    char none[] = "novalue";
    // With no separator the text is left untouched and null is returned. Null input also gives
    // null.
    EXPECT_EQ(StrSplitAt(none, '='), nullptr);
    EXPECT_STREQ(none, "novalue");
    EXPECT_EQ(StrSplitAt(nullptr, '='), nullptr);
}

TEST(StringsTest, SplitLineRemovesTheCarriageReturn) {
    char text[] = "HTTP/1.0 200 OK\r\nServer: x\nlast";
    // A "\r\n" ending loses both characters, and a lone '\n' splits too. The last line, which has
    // no newline, gives null and is left as it is.
    char* second = StrSplitLine(text);
    EXPECT_STREQ(text, "HTTP/1.0 200 OK");
    EXPECT_STREQ(second, "Server: x\nlast");
    char* third = StrSplitLine(second);
    EXPECT_STREQ(second, "Server: x");
    EXPECT_STREQ(third, "last");
    EXPECT_EQ(StrSplitLine(third), nullptr);
    EXPECT_STREQ(third, "last");

    char empty_line[] = "\nrest";
    // An empty first line becomes "" and the rest is returned.
    EXPECT_STREQ(StrSplitLine(empty_line), "rest");
    EXPECT_STREQ(empty_line, "");
}

TEST(StringsTest, FindOrEnd) {
    const char* text = "a/b";
    EXPECT_EQ(StrFindOrEnd(text, '/'), text + 1);
    // When the character is missing, the result points at the terminating NUL, not null.
    EXPECT_EQ(StrFindOrEnd(text, '?'), text + 3);
}

TEST(StringsTest, NextTokenWalksAListAndEndsWithANullCursor) {
    char list[] = "a,,b";
    char* cursor = list;
    EXPECT_STREQ(StrNextToken(&cursor, ','), "a");
    // Adjacent separators give an empty token. After the last token the cursor becomes null, and
    // any further call returns null.
    EXPECT_STREQ(StrNextToken(&cursor, ','), "");
    EXPECT_STREQ(StrNextToken(&cursor, ','), "b");
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(StrNextToken(&cursor, ','), nullptr);
}

TEST(StringsTest, Trim) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {{" \t a b \t", "a b"}, {"ab", "ab"}, {"   ", ""}, {"", ""}, {"x ", "x"}};
    for (const Case& c : cases) {
        std::string text = c.in;
        // The result points into the buffer past any leading spaces and tabs, with the trailing
        // ones cut.
        EXPECT_STREQ(StrTrim(text.data()), c.want) << '"' << c.in << '"';
    }
}

TEST(StringsTest, CopyBoundedAlwaysTerminatesAndStaysInside) {
    char out[6] = "#####";
    // A size of 4 keeps 3 characters plus the NUL and leaves out[4] untouched. A null source gives
    // an empty string, and size 0 writes nothing.
    StrCopyBounded(out, "abcdefgh", 4);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(out[4], '#');
    StrCopyBounded(out, nullptr, 4);
    EXPECT_STREQ(out, "");
    out[0] = '#';
    StrCopyBounded(out, "abc", 0);
    EXPECT_EQ(out[0], '#');
    StrCopyBounded(out, "ab", 6);
    EXPECT_STREQ(out, "ab");
}

TEST(StringsTest, CopyEndChains) {
    char out[16];
    // StrCopyEnd returns a pointer to the NUL it wrote, so the next copy appends there.
    char* end = StrCopyEnd(out, "ab");
    end = StrCopyEnd(end, "cd");
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(end, out + 4);
}

TEST(StringsTest, ListAtAndDupBytes) {
    // Entries are separated by NULs, and an empty entry still takes its own index.
    const char list[] = "zero\0one\0\0three";
    EXPECT_STREQ(StrListAt(list, 0), "zero");
    EXPECT_STREQ(StrListAt(list, 1), "one");
    EXPECT_STREQ(StrListAt(list, 2), "");
    EXPECT_STREQ(StrListAt(list, 3), "three");

    // StrDupBytes copies the first n bytes and adds a NUL, and MemPtr owns the copy. A null source
    // with length 0 gives an empty string.
    MemPtr<char> copy(StrDupBytes("abcdef", 3));
    EXPECT_STREQ(copy.get(), "abc");
    MemPtr<char> empty(StrDupBytes(nullptr, 0));
    EXPECT_STREQ(empty.get(), "");
}

}  // namespace
}  // namespace kv
