/*
 * Checks the display formatters that write sizes, speeds, durations and dates into a caller's
 * buffer. FormatSize and FormatSpeed return a pointer to the NUL they wrote, and text that does
 * not fit a smaller buffer is cut. Values are cut, not rounded, to one decimal. Dates are checked
 * with TZ forced to UTC by the fixture.
 */
#include "util/display_format.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kv {
namespace {

// Also checks that the returned end points at the terminating NUL.
std::string Size(bool with_bytes, uint64_t size) {
    char text[kDisplayTextSize];
    char* end = FormatSize(text, with_bytes, size);
    EXPECT_EQ(end, text + std::strlen(text));
    return text;
}

TEST(DisplayFormatTest, Sizes) {
    struct Case {
        bool with_bytes;
        uint64_t size;
        const char* want;
    };
    // A kB is 1024 bytes. 1023999 / 1024 = 999.999 shows as 999.9 kB, and 10000 / 1024 = 9.765
    // shows as 9.7 kB, because with_bytes keeps plain bytes only up to 9999.
    const Case cases[] = {
        {true, 0, "0 bytes"},
        {true, 9999, "9999 bytes"},
        {true, 10000, "9.7 kB"},
        {false, 500, "0.4 kB"},
        {false, 1023999, "999.9 kB"},
        {false, 1024000, "0.9 MB"},  // the unit changes at 1000 of the smaller one
        {false, 1048575999, "999.9 MB"},
        {false, 1048576000, "0.9 GB"},
        {false, uint64_t{5} << 30, "5.0 GB"},
        {false, (uint64_t{1} << 40) - 1, "1023.9 GB"},  // cut, not rounded
    };
    for (const Case& c : cases)
        EXPECT_EQ(Size(c.with_bytes, c.size), c.want) << c.size;
}

TEST(DisplayFormatTest, SpeedsAndSmallBuffers) {
    char text[kDisplayTextSize];
    char* end = FormatSpeed(text, 1536);
    EXPECT_STREQ(text, "1.5 kB/s");
    EXPECT_EQ(end, text + 8);
    FormatSpeed(text, 100);
    EXPECT_STREQ(text, "0.0 kB/s");

    char small[5];
    // A five-byte buffer holds four characters and the NUL, and the returned end is small + 4,
    // where the text stopped.
    EXPECT_EQ(FormatSpeed(small, 1536), small + 4);
    EXPECT_STREQ(small, "1.5 ");
}

TEST(DisplayFormatTest, Durations) {
    struct Case {
        uint32_t seconds;
        const char* want;
    };
    // Two units are shown up to 10 weeks (6048000 seconds), and inf from there on. The cases next
    // to each boundary (86399, 604799, 6047999) expect the carried form, such as "24h 0m".
    const Case cases[] = {
        {0, "0s"},         {59, "59s"},         {60, "1m 0s"},     {3570, "59m 30s"},
        {3599, "59m 59s"}, {3600, "1h 0m"},     {5370, "1h 30m"},  {86399, "24h 0m"},
        {90000, "1d 1h"},  {604799, "7d 0h"},   {604800, "1w 0d"}, {6047999, "10w 0d"},
        {6048000, "inf"},  {UINT32_MAX, "inf"},
    };
    for (const Case& c : cases) {
        char text[kDisplayTextSize];
        EXPECT_STREQ(FormatDuration(text, c.seconds), c.want) << c.seconds;
    }
}

class DisplayDateTest : public testing::Test {
  protected:
    // TZ is saved, set to UTC and loaded with tzset(), so the expected texts do not depend on the
    // machine's zone. TearDown restores or unsets it.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz, had_tz_ = true;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::string saved_;
    bool had_tz_ = false;
};

TEST_F(DisplayDateTest, LocalTimeTextWithoutTheLineFeed) {
    struct Case {
        int64_t time;
        const char* want;
    };
    // The expected text is the asctime layout without its line feed, and the cases -1 and
    // INT64_MAX both give "invalid date".
    const Case cases[] = {
        {0, "Thu Jan  1 00:00:00 1970"},
        {2147483648, "Tue Jan 19 03:14:08 2038"},
        {-1, "invalid date"},
        {INT64_MAX, "invalid date"},
    };
    for (const Case& c : cases) {
        char text[kDisplayTextSize];
        EXPECT_STREQ(FormatDate(text, c.time), c.want) << c.time;
    }
}

}  // namespace
}  // namespace kv
