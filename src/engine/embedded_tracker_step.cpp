#include "engine/embedded_tracker_step.h"

namespace kv {

void EmbeddedTrackerExpire(int64_t now) {
    (void)now;
}

}  // namespace kv
