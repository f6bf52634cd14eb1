// Clocks of the system layer.
//
// TickCount() is a millisecond counter that wraps at 2^32; callers compare two readings
// only by unsigned subtraction, so the wrap never matters. Engine time itself (whole UTC
// seconds) is kept by the engine; WallClockSeconds() is its source and is 64-bit so that
// nothing stops in 2038.
#pragma once

#include <cstdint>

namespace kv {

// Monotonic milliseconds, truncated to 32 bits.
uint32_t TickCount();

// Monotonic nanoseconds, for seeds and fine measurements.
uint64_t MonotonicNanos();

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t WallClockSeconds();

// Blocks the calling thread for the given milliseconds.
void SleepMs(uint32_t ms);

}  // namespace kv
