/*
 * The new mode is stored before apply runs, so an unchanged mode on the next call does nothing.
 */
#include "frontend/schedule_step.h"

namespace kv {

bool ScheduleTimerStep(uint8_t& applied_mode, uint8_t mode_now,
                       const std::function<void(uint8_t)>& apply) {
    if (mode_now == applied_mode) return false;
    applied_mode = mode_now;
    apply(mode_now);
    return true;
}

}  // namespace kv
