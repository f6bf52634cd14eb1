/*
 * Checks UnixTimeFromUtc against fixed second counts and against timegm for a day in every month
 * from 1970 to 2099. It also checks that UnixTimeNow falls between two calls to time().
 */
#include "util/unix_time.h"

#include <gtest/gtest.h>
#include <time.h>

namespace kv {
namespace {

TEST(UnixTimeTest, Dates) {
    struct Case {
        int year, month, day, hour, minute, second;
        int64_t want;
    };
    // 2000 is a leap year (divisible by 400), so Feb 29 is valid. Dates before 1970 and months 0
    // or 13 give -1, while 2038-01-19 03:14:08 is 2^31 seconds.
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2000, 3, 1, 0, 0, 0, 951868800},
        {2000, 2, 29, 12, 0, 0, 951825600},
        {1972, 3, 1, 0, 0, 0, 68256000},
        {1969, 12, 31, 23, 59, 59, -1},
        {1969, 1, 1, 0, 0, 0, -1},
        // Past the 32-bit signed limit the real value comes back.
        {2038, 1, 19, 3, 14, 8, 2147483648},
        {2099, 12, 31, 23, 59, 59, 4102444799},
        {2020, 0, 1, 0, 0, 0, -1},
        {2020, 13, 1, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnixTimeFromUtc(c.year, c.month, c.day, c.hour, c.minute, c.second), c.want)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(UnixTimeTest, AgreesWithTheCLibraryFrom1970To2099) {
    for (int year = 1970; year <= 2099; ++year) {
        for (int month = 1; month <= 12; ++month) {
            tm date{};
            date.tm_year = year - 1900;
            date.tm_mon = month - 1;
            // Day 28 or 30 exists in every month, so timegm never normalizes the date.
            date.tm_mday = month == 2 ? 28 : 30;
            date.tm_hour = 13;
            ASSERT_EQ(UnixTimeFromUtc(year, month, date.tm_mday, 13, 0, 0), timegm(&date))
                << year << "-" << month;
        }
    }
}

TEST(UnixTimeTest, NowIsTheSystemsTime) {
    const int64_t before = time(nullptr);
    const int64_t now = UnixTimeNow();
    // UnixTimeNow must lie between the two readings of time().
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));
}

}  // namespace
}  // namespace kv
