/*
 * Runs a connection's send-hold countdown: Apply starts, shortens or cancels it, and Tick counts
 * it down once a second.
 */
#include "peer/send_hold.h"

namespace kv {

void SendHold::Apply(uint8_t seconds, bool queue_had_data) {
    if (seconds == 0) {
        countdown = 0;
        held = false;
    } else if (countdown == 0) {
        // Bytes already queued are not held back.
        if (queue_had_data) return;
        countdown = seconds;
        held = true;
    } else if (seconds < countdown) {
        countdown = seconds;
    }
}

bool SendHold::Tick() {
    if (countdown == 0) return false;
    if (--countdown > 0) return false;
    held = false;
    return true;
}

}  // namespace kv
