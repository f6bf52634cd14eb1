/*
 * Passes the engine's minute work on to the global embedded tracker's MinuteStep.
 */
#include "engine/embedded_tracker_step.h"

#include "http/embedded_tracker.h"

namespace kv {

void EmbeddedTrackerExpire(int64_t now) {
    GlobalEmbeddedTracker().MinuteStep(now);
}

}  // namespace kv
