/*
 * Keeps the latest log lines in a fixed ring of 512 slots, each stamped with a tick count. The
 * tick is turned into a local time of day only when the line is read, by offsetting from the tick
 * and time recorded at Initialize. mutex_ guards the lines, and notify_mutex_ guards the front
 * end's callback. The pending_ flag lets one notification stand for a burst of lines.
 */
#include "util/log_store.h"

#include <time.h>

#include <cstdarg>

#include "os/clock.h"
#include "util/str_format.h"
#include "util/terminal_text.h"

namespace kv {
namespace {

uint32_t LocalTimeOfDayMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    uint32_t seconds =
        static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    return seconds * 1000 + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

}  // namespace

void LogStore::Initialize() {
    Initialize(LocalTimeOfDayMs(), TickCount());
}

void LogStore::Initialize(uint32_t time_of_day_ms, uint32_t tick) {
    {
        std::lock_guard lock(mutex_);
        initial_time_of_day_ms_ = time_of_day_ms;
        initial_tick_ = tick;
    }
    AddAt("Kavolin Initializing...", tick);
}

void LogStore::Add(std::string_view text) {
    AddAt(text, TickCount());
}

void LogStore::AddAt(std::string_view text, uint32_t tick) {
    // Lines name files, trackers and peers: made safe once here, for the window and for every
    // terminal or file they are written to.
    std::string copy = TerminalSafe(text);
    {
        std::lock_guard lock(mutex_);
        Line& line = lines_[static_cast<size_t>(write_index_)];
        line.text.swap(copy);  // the replaced text is freed outside the lock
        line.tick = tick;
        write_index_ = (write_index_ + 1) % kCapacity;
        // count_ stops at 512 while added_ keeps counting, which lets LinesSince tell how many
        // lines a reader missed.
        if (count_ < kCapacity) ++count_;
        ++added_;
    }
    // registered_ skips pending_ when nobody listens. The exchange posts only for the first line
    // since NotificationHandled().
    if (registered_.load() && !pending_.exchange(true)) {
        std::lock_guard lock(notify_mutex_);
        if (notify_) notify_();
    }
}

int LogStore::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::vector<std::string> LogStore::LinesSince(uint64_t* seen) const {
    std::lock_guard lock(mutex_);
    // If more lines were added than the ring holds, only the held ones come back: seen 100, added
    // 700 and count 512 give 512.
    const uint64_t fresh = std::min<uint64_t>(added_ - *seen, static_cast<uint64_t>(count_));
    std::vector<std::string> out;
    out.reserve(fresh);
    for (int i = count_ - static_cast<int>(fresh); i < count_; ++i)
        out.push_back(LineTextLocked(i));
    *seen = added_;
    return out;
}

std::string LogStore::LineText(int i) const {
    std::lock_guard lock(mutex_);
    return LineTextLocked(i);
}

std::string LogStore::LineTextLocked(int i) const {
    if (i < 0 || i >= count_) return {};
    const Line& line =
        lines_[static_cast<size_t>((write_index_ + i - count_ + kCapacity) % kCapacity)];
    const uint64_t t =
        uint64_t{static_cast<uint32_t>(line.tick - initial_tick_)} + initial_time_of_day_ms_;
    char prefix[32];
    StrFormat(prefix, "[%.2d:%.2d:%.2d]  ", static_cast<int>(t / 3600000 % 24),
              static_cast<int>(t / 60000 % 60), static_cast<int>(t / 1000 % 60));
    return prefix + line.text;
}

void LogStore::Clear() {
    std::array<Line, kCapacity> old;
    {
        std::lock_guard lock(mutex_);
        // The old strings are swapped into `old` and freed after the lock is released.
        old.swap(lines_);
        write_index_ = 0;
        count_ = 0;
    }
}

void LogStore::Register(NotifyFunction notify) {
    std::lock_guard lock(notify_mutex_);
    registered_.store(static_cast<bool>(notify));
    notify_ = std::move(notify);
}

LogStore& GlobalLogStore() {
    static LogStore store;
    return store;
}

void LogStoreInit() {
    GlobalLogStore().Initialize();
}

void LogLine(const char* format, ...) {
    char text[LogStore::kLineLimit];
    va_list args;
    va_start(args, format);
    size_t n = StrFormatV(text, sizeof text, format, args);
    va_end(args);
    GlobalLogStore().Add(std::string_view(text, n));
}

void LogText(std::string_view text) {
    GlobalLogStore().Add(text);
}

}  // namespace kv
