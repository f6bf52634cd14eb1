/*
 * Passes an accepted socket and its sender's address to the program's global embedded tracker.
 */
#include "peer/tracker_hand_over.h"

#include "http/embedded_tracker.h"
#include "http/tracker_connection.h"

namespace kv {

void TrackerConnectionHandOver(NetSocket& from, uint32_t address) {
    TrackerConnectionTakeOver(from, address, GlobalEmbeddedTracker());
}

}  // namespace kv
