/*
 * Keeps engine time in one relaxed atomic: RefreshEngineTime or SetEngineTime stores it, and any
 * thread loads it without taking EngineLock.
 */
#include "net/engine_clock.h"

#include <atomic>

#include "os/clock.h"

namespace kv {
namespace {

std::atomic<int64_t> g_engine_time{0};

}  // namespace

int64_t EngineTimeNow() {
    return g_engine_time.load(std::memory_order_relaxed);
}

void RefreshEngineTime() {
    g_engine_time.store(WallClockSeconds(), std::memory_order_relaxed);
}

void SetEngineTime(int64_t seconds) {
    g_engine_time.store(seconds, std::memory_order_relaxed);
}

}  // namespace kv
