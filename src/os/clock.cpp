/*
 * Wraps clock_gettime and nanosleep for monotonic and wall-clock readings, and for a sleep that
 * signals cannot cut short.
 */
#include "os/clock.h"

#include <time.h>

namespace kv {

uint64_t MonotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t TickCount() {
    return static_cast<uint32_t>(MonotonicNanos() / 1000000u);
}

int64_t WallClockSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

void SleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time still left into ts, so a signal resumes the sleep for the
    // remainder only.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace kv
