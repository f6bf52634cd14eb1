// The engine's side of exit: one repeatable step that the front end calls every 50 ms (at
// most 201 times) until it returns 0.
//
// The first call marks the engine as shutting down (EngineTick then only delivers
// completions, drives the disk flush and disposes of removed torrents), starts removing the
// UPnP mapping, closes every peer connection, ends every recheck and forces the disk flush.
// Every call sends stopped to idle tiers that have not had it and reports what is left.
//
// Threads: the user-interface thread; takes EngineLock for its whole run.
#pragma once

#include <cstdint>

namespace kv {

struct Engine;

// Shutdown status bits; 0 means the engine is done.
inline constexpr uint32_t kShutdownTrackers = 1;  // an announce in flight or stop not yet sent
inline constexpr uint32_t kShutdownDisk = 2;      // a storage still has disk requests
inline constexpr uint32_t kShutdownRemoved = 4;   // the removed list is not empty
inline constexpr uint32_t kShutdownUpnp = 8;      // the UPnP operation still runs

uint32_t EngineShutdownStep(Engine& engine);

}  // namespace kv
