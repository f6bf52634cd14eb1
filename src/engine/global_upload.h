// The global upload figures the choker's extra slots follow.
//
// Threads: EngineLock held (the network configuration and the bandwidth state are guarded
// by it).
#pragma once

#include "engine/choke_policy.h"

namespace kv {

// The global upload limit in force and the global upload rate, bytes per second.
GlobalUploadState GlobalUploadNow();

}  // namespace kv
