// The weekly bandwidth schedule: which mode (full speed, limited, turned off) is in force now.
//
// The main window's timer compares ScheduleModeNow() with the mode it applied last and runs
// SettingsApply when it changed; start-up computes it before the first SettingsApply.
#pragma once

#include <cstdint>
#include <ctime>

#include "settings/settings.h"

namespace kv {

// The sched_table index of a local time: day 0 is Monday, so Sunday 23:xx is 167.
size_t ScheduleIndex(const std::tm& local_time);

// kScheduleFullSpeed when sched_enable is off; otherwise the table's cell for `local_time`.
uint8_t ScheduleModeAt(const Settings& settings, const std::tm& local_time);

// The same for the current local time.
uint8_t ScheduleModeNow(const Settings& settings);

}  // namespace kv
