/*
 * Keeps engine time in one relaxed atomic, the random generator behind its own mutex, and log
 * lines in a ring of at most kLogCapacity entries behind another mutex. Each piece of state is a
 * function-local static, built on its first use from any thread.
 */
#include "engine/engine_seam.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>

namespace kv::seam {
namespace {

constexpr size_t kLogCapacity = 512;

std::atomic<int64_t> g_engine_time{0};

std::mutex& RandomMutex() {
    static std::mutex mutex;
    return mutex;
}

std::mt19937& Generator() {
    // Fixed seed: the sequence is the same on every run until RandomSeed is called.
    static std::mt19937 generator(4357);
    return generator;
}

std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

std::deque<std::string>& Lines() {
    static std::deque<std::string> lines;
    return lines;
}

}  // namespace

int64_t EngineTimeNow() {
    return g_engine_time.load(std::memory_order_relaxed);
}

void SetEngineTime(int64_t seconds) {
    g_engine_time.store(seconds, std::memory_order_relaxed);
}

uint32_t RandomNext() {
    std::lock_guard lock(RandomMutex());
    return static_cast<uint32_t>(Generator()());
}

void RandomSeed(uint32_t seed) {
    std::lock_guard lock(RandomMutex());
    Generator().seed(seed);
}

void LogLine(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    // Longer lines are cut to 4095 characters, and formatting happens before the log lock is
    // taken.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(LogMutex());
    // At capacity the oldest line is dropped: the 513th line pushes out the first.
    if (Lines().size() == kLogCapacity) Lines().pop_front();
    Lines().emplace_back(text);
}

std::vector<std::string> LogLines() {
    std::lock_guard lock(LogMutex());
    return {Lines().begin(), Lines().end()};
}

void LogClear() {
    std::lock_guard lock(LogMutex());
    Lines().clear();
}

}  // namespace kv::seam
