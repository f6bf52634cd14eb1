// The embedded tracker's part of the engine's minute work: forgetting peers that stopped
// announcing (it acts every 20th minute). The tracker itself is served on the listening
// port by the HTTP code; until it is wired in there is nothing to expire.
//
// Threads: network thread, EngineLock held.
#pragma once

#include <cstdint>

namespace kv {

void EmbeddedTrackerExpire(int64_t now);

}  // namespace kv
