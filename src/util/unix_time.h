// Seconds since 1970-01-01 00:00:00 UTC from a calendar date.
//
// The leap rule is one day every fourth year, which is right from 1901 to 2099; later dates
// come out one day late per skipped century leap day. Results are 64-bit, so dates after
// January 2038 give their real value instead of stopping there; callers that store 32 bits
// are good until 2106.
#pragma once

#include <cstdint>

namespace kv {

// month 1-12, day 1-31. Returns -1 for years before 1970 and for a month outside 1-12.
int64_t UnixTimeFromUtc(int year, int month, int day, int hour, int minute, int second);

// The current UTC time, whole seconds.
int64_t UnixTimeNow();

}  // namespace kv
