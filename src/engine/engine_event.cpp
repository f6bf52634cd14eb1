/*
 * Implements a mutex-guarded event queue whose Post calls the wake function only after the lock is
 * released.
 */
#include "engine/engine_event.h"

#include <utility>

namespace kv {

void EngineEventQueue::Post(EngineEvent event) {
    WakeFunction wake;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        wake = wake_;
    }
    // The wake function was copied under the lock, so a concurrent SetWakeFunction cannot swap it
    // out during the call.
    if (wake) wake();
}

std::vector<EngineEvent> EngineEventQueue::Drain() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

void EngineEventQueue::SetWakeFunction(WakeFunction wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

}  // namespace kv
