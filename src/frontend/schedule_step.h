// The front end's timer duty for the weekly schedule: when the schedule mode in force (full
// speed, limited, turned off) differs from the one applied last, remember it and apply the
// settings again, so the scheduler's rates and the "turned off" queue limits take effect (or
// end) at the hour the table says. Start-up sets the first mode before its own
// SettingsApply.
//
// Threads: the user-interface thread (the main window's timer, or the terminal program's
// status loop), without EngineLock (SettingsApply takes it).
#pragma once

#include <cstdint>
#include <functional>

namespace kv {

// Runs `apply` with `mode_now` and stores it in `applied_mode` when the two differ. Returns
// whether it applied.
bool ScheduleTimerStep(uint8_t& applied_mode, uint8_t mode_now,
                       const std::function<void(uint8_t)>& apply);

}  // namespace kv
