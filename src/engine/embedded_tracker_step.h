// The embedded tracker's part of the engine's minute work: forgetting peers that stopped
// announcing (it acts every 20th minute).
//
// Threads: network thread, EngineLock held.
#pragma once

#include <cstdint>

namespace kv {

void EmbeddedTrackerExpire(int64_t now);

}  // namespace kv
