// The aggregation hold of a peer connection's send queue.
//
// Small messages that are in no hurry (have, cancel, keep-alive) may wait a little in the
// send queue so that several of them leave in one TCP segment; each message id has a hold in
// seconds (WireHoldSeconds). While the hold is on, the connection keeps its socket's "send
// held" flag set and the send pump leaves the queue alone. A message whose hold is 0 (interest,
// choking, a request, a piece) ends the hold at once, so everything queued goes out with it at
// the end of the loop pass.
//
// Plain data owned by the connection, on the network thread; the connection copies `held`
// into its socket's flag after every call.
#pragma once

#include <cstdint>

#include "peer/wire_message.h"

namespace kv {

struct SendHold {
    uint8_t countdown = 0;  // seconds left; 0 = no countdown running
    bool held = false;

    // A message with a hold of `seconds` was just queued. `queue_had_data`: the send queue
    // held bytes before this message (they are already on their way, so a new hold would
    // only delay them).
    void Apply(uint8_t seconds, bool queue_had_data);
    void Apply(WireMessageId id, bool queue_had_data) {
        Apply(WireHoldSeconds(id), queue_had_data);
    }

    // The connection's per-second step. Returns true when the countdown ran out now: log
    // "Sending %d bytes of aggregated data" with the queued byte count; the hold is released.
    bool Tick();
};

}  // namespace kv
