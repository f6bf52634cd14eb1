/*
 * Turns a local time into a Monday-first hour-of-week index and reads the schedule mode stored
 * there; full speed is the answer when scheduling is off or the local-time conversion fails.
 */
#include "settings/schedule.h"

namespace kv {

size_t ScheduleIndex(const std::tm& local_time) {
    // Adding 6 before mod 7 makes Monday 0: Wednesday 14:00 has tm_wday 3, so day 2 and index
    // 2*24+14 = 62.
    const int day = (local_time.tm_wday + 6) % 7;  // tm_wday counts from Sunday
    return static_cast<size_t>(day * 24 + local_time.tm_hour);
}

uint8_t ScheduleModeAt(const Settings& settings, const std::tm& local_time) {
    if (!settings.sched_enable) return kScheduleFullSpeed;
    return ScheduleCell(settings, ScheduleIndex(local_time));
}

uint8_t ScheduleModeNow(const Settings& settings) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return kScheduleFullSpeed;
    return ScheduleModeAt(settings, local);
}

}  // namespace kv
