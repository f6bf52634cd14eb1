/*
 * Converts a UTC date to seconds since 1970 by counting days, and gets the current time by
 * splitting the wall clock with gmtime_r and converting it back.
 */
#include "util/unix_time.h"

#include <time.h>

#include "os/clock.h"

namespace kv {
namespace {

constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

int64_t UnixTimeFromUtc(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1970 || month < 1 || month > 12) return -1;
    // Leap years from 1972 up to the year before this one.
    int64_t days = int64_t{year - 1970} * 365 + (year - 1969) / 4;
    days += kDaysBeforeMonth[month - 1];
    // This year's leap day falls after February: 2000-03-01 gives 10957 + 59 + 1 = 11017 days.
    if (month > 2 && year % 4 == 0) ++days;
    days += day - 1;
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

int64_t UnixTimeNow() {
    const time_t now = static_cast<time_t>(WallClockSeconds());
    tm utc{};
    if (gmtime_r(&now, &utc) == nullptr) return -1;
    return UnixTimeFromUtc(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                           utc.tm_sec);
}

}  // namespace kv
