/*
 * Checks StrFormat's printf-like dialect by comparing formatted text with expected text. The cases
 * cover fixed-point "%:" numbers, "%U" URL escaping, length modifiers ('L' for 64 bits), and
 * unknown conversions that print nothing. Other tests cover truncation at a capacity, the
 * untruncated length, the size caps of StrFormatDup and StrFormatTemp, per-thread temp results,
 * and ByteBuffer appends. ROW formats each case while the table is built, and Format checks every
 * return value against strlen.
 */
#include "util/str_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace kv {
namespace {

// Every case's output must fit in 512 bytes. The check confirms that the returned count equals the
// number of characters before the NUL.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const size_t written = StrFormatV(text, sizeof text, format, args);
    va_end(args);
    EXPECT_EQ(written, std::strlen(text)) << format;
    return text;
}

struct Case {
    const char* format;
    std::string got;
    const char* want;
};

// __VA_OPT__ drops the comma when a format has no arguments, so ROW("", "%y") becomes
// Format("%y").
#define ROW(want, format, ...)                                  \
    Case {                                                      \
        format, Format(format __VA_OPT__(, ) __VA_ARGS__), want \
    }

TEST(StrFormatTest, DialectCases) {
    // The digest bytes include a NUL and bytes above 0x7F, so "%.20U" must read by precision and
    // not stop at the first zero.
    const unsigned char hash[20] = {'a',  0x00, 'Z', 0x2D, '9', 0xFF, '.', '_', '~', ' ',
                                    0x80, 1,    2,   3,    4,   5,    6,   7,   8,   9};
    // The ':' flag prints the integer as fixed point with precision digits after the point. For
    // example, 123 with ".1" gives 12.3, 5 with ".2" gives 0.05, and -7 keeps its sign as -0.7.
    const Case cases[] = {
        // Fixed point: thousandths and tenths as the views print them.
        ROW("12.3", "%:.1d", 123),
        ROW("0.0", "%:.1d", 0),
        ROW("-0.7", "%:.1d", -7),
        ROW("-1.5", "%:.1d", -15),
        ROW("0.5", "%:.1d", 5),
        ROW("1.234", "%:.3d", 1234),
        ROW("0.05", "%:.2d", 5),
        ROW("99.5 %", "%:.1d %%", 995),
        ROW("  0.5", "%:5.1d", 5),
        // URL escaping: only letters and digits pass, escapes are lower case, a precision
        // reads exactly that many bytes through NULs.
        ROW("a%00Z%2d9%ff%2e%5f%7e%20%80%01%02%03%04%05%06%07%08%09", "%.20U", hash),
        ROW("a%20b", "%U", "a b"),
        ROW("ab", "%.2U", "abc"),
        ROW("a%2d", "%5U", "a-"),
        // Texts.
        ROW("<NULL>", "%s", static_cast<const char*>(nullptr)),
        ROW("ab    |", "%-6s|", "ab"),
        ROW("    ab", "%6s", "ab"),
        ROW("ab", "%.2s", "abcdef"),
        ROW("   ab", "%05s", "ab"),  // zero-pad does not apply to texts
        ROW("  x", "%3c", 'x'),
        ROW("x  |", "%-3c|", 'x'),
        // Numbers.
        ROW("-0042", "%05d", -42),
        ROW("+5", "%+d", 5),
        ROW("-5", "%+d", -5),
        ROW("5", "%+u", 5),
        ROW("0xff", "%#x", 255),
        ROW("0XFF", "%#X", 255),
        ROW("0x0", "%#x", 0),
        ROW("010", "%#o", 8),
        ROW("101", "%b", 5),
        ROW("000", "%.3d", 0),
        ROW("0", "%.0d", 0),
        ROW("00000042", "%08.3d", 42),  // zero-pad fills the width even with a precision
        ROW("   042", "%6.3d", 42),
        ROW("42   |", "%-05d|", 42),
        ROW("0x00ff", "%#06x", 255),
        ROW("5", "% d", 5),
        ROW("4294967295", "%u", -1),
        ROW("-2147483648", "%d", INT32_MIN),
        // Length modifiers: 'l' is 32 bits, 'L' 64, 'h' 16.
        ROW("5000000000", "%Ld", int64_t{5000000000}),
        ROW("123456789ABCDEF0", "%LX", uint64_t{0x123456789ABCDEF0}),
        ROW("18446744073709551615", "%Lu", UINT64_MAX),
        ROW("-9223372036854775808", "%Ld", INT64_MIN),
        ROW("-1", "%hd", 65535),
        ROW("65535", "%hu", 65535),
        ROW("2345", "%hx", 0x12345),
        ROW("-1", "%ld", -1),
        ROW("d", "%lld", 5),  // one modifier only: the second 'l' is an unknown conversion
        // Pointers: "0x" and at least eight digits.
        ROW("0x00001234", "%p", reinterpret_cast<void*>(0x1234)),
        ROW("0x  1234", "%6p", reinterpret_cast<void*>(0x1234)),
        // '*' arguments.
        ROW("42   ", "%*d", -5, 42),
        ROW("   42", "%*d", 5, 42),
        ROW("", "%.*s", 0, "abc"),
        ROW("7", "%.*d", -3, 7),
        ROW("ab", "%.*s", 2, "abc"),
        // Unknown conversions print nothing and keep the arguments '*' took.
        ROW("", "%y"),
        ROW("ab", "a%yb"),
        ROW("a7", "a%*y%d", 3, 7),
        ROW("%", "%%"),
        ROW("%", "%-5%"),
        ROW("abc", "abc%"),  // a format that ends inside a conversion
        ROW("abc", "abc%5."),
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << "format " << c.format;
}

TEST(StrFormatTest, ReturnsCharactersWrittenWithoutTheNul) {
    char text[32];
    EXPECT_EQ(StrFormat(text, "ab%dc", 12), 5u);
    EXPECT_STREQ(text, "ab12c");
    EXPECT_EQ(StrFormat(text, "%y"), 0u);
    EXPECT_STREQ(text, "");
}

TEST(StrFormatTest, SmallCapacitiesTruncateAndNeverWritePastTheBuffer) {
    // The format mixes every kind of conversion, so truncation lands inside padding, escapes, the
    // pointer and the literal '%'.
    const char* format = "%-6s|%05d|%:.1d|%.3U|%#x|%p|%c|%%";
    const void* pointer = reinterpret_cast<void*>(0xbeef);
    char full[256];
    const size_t full_written = StrFormat(full, format, "ab", -42, 995, "a b", 255, pointer, 'z');
    ASSERT_STREQ(full, "ab    |-0042|99.5|a%20b|0xff|0x0000beef|z|%");

    // The loop runs capacities from 0 to two past the full length, so every cut point is covered,
    // along with capacities where nothing is cut.
    for (size_t capacity = 0; capacity <= full_written + 2; ++capacity) {
        char out[300];
        std::memset(out, '#', sizeof out);
        const size_t written =
            StrFormat(out, capacity, format, "ab", -42, 995, "a b", 255, pointer, 'z');
        // At most capacity - 1 characters are written, leaving room for the NUL, and none at
        // capacity 0. For example, capacity 5 gives 4 characters, "ab  ".
        const size_t expected = capacity == 0 ? 0 : std::min(capacity - 1, full_written);
        EXPECT_EQ(written, expected) << capacity;
        if (capacity > 0) {
            EXPECT_EQ(std::string(out, written), std::string(full, expected)) << capacity;
            EXPECT_EQ(out[written], '\0');
        }
        // No byte at or past the capacity may change. At capacity 0 the check starts at byte 1.
        for (size_t i = std::max<size_t>(capacity, written + 1); i < sizeof out; ++i) {
            ASSERT_EQ(out[i], '#') << "byte " << i << " written at capacity " << capacity;
        }
    }
}

// The output buffer is only 4 bytes. The last argument receives the length the output would have
// had without truncation.
size_t FullLength(const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t full = 0;
    char out[4];
    StrFormatV(out, sizeof out, format, args, &full);
    va_end(args);
    return full;
}

TEST(StrFormatTest, ReportsTheUntruncatedLengthOnRequest) {
    EXPECT_EQ(FullLength("%s-%d", "abcdef", 12345), 12u);
    // A width of 2,000,000 is counted in full even though almost none of its padding is written.
    EXPECT_EQ(FullLength("%2000000d", 1), 2000000u);
}

TEST(StrFormatTest, DupAndTempCutAtTheirStatedSizes) {
    const std::string long_text(10000, 'x');
    // Both functions cut at their limit, keeping limit - 1 characters plus the NUL.
    EXPECT_EQ(StrFormatDup("%s", long_text.c_str()).size(), kStrFormatDupLimit - 1);
    EXPECT_EQ(std::strlen(StrFormatTemp("%s", long_text.c_str())), kStrFormatTempLimit - 1);
    EXPECT_EQ(StrFormatDup("%s/%s", "dir", "settings.dat"), "dir/settings.dat");
}

TEST(StrFormatTest, TempMayFormatItsOwnPreviousResult) {
    // This checks that an earlier StrFormatTemp result, passed as an argument to a later call,
    // still formats as its text.
    const char* first = StrFormatTemp("x%d", 1);
    EXPECT_STREQ(StrFormatTemp("%s-%s", first, first), "x1-x1");
}

TEST(StrFormatTest, TempSlotsArePerThread) {
    const char* mine = StrFormatTemp("main");
    // A call on another thread must not overwrite the result this thread holds.
    std::thread([] { EXPECT_STREQ(StrFormatTemp("worker"), "worker"); }).join();
    EXPECT_STREQ(mine, "main");
}

TEST(StrFormatTest, BufAppendFormatGrowsForLongTexts) {
    ByteBuffer buffer;
    BufAppendText(buffer, "GET ");
    const std::string long_url(20000, 'u');
    // The return value is the appended length: 20000 characters of URL, 11 for "?info_hash=" and 9
    // for "%01%02%03", which is 20020.
    EXPECT_EQ(BufAppendFormat(buffer, "%s?info_hash=%.3U", long_url.c_str(), "\x01\x02\x03"),
              long_url.size() + 20);
    EXPECT_EQ(std::string(BufText(buffer)), "GET " + long_url + "?info_hash=%01%02%03");
}

}  // namespace
}  // namespace kv
