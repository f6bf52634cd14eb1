// Engine time: the shared clock in whole UTC seconds since 1970.
//
// The network thread refreshes it once per pass of its loop; the whole engine reads it
// instead of asking the system, so that every decision of one pass sees the same second
// and tests can set the time by hand. It is kept in 64 bits so that it goes on counting
// after 2038; records that store engine time keep their 32-bit fields (good until 2106).
// Any thread may read it.
#pragma once

#include <cstdint>

namespace kv {

int64_t EngineTimeNow();

// Network thread: reads the system's UTC clock into engine time.
void RefreshEngineTime();

// Sets engine time directly (tests, and nothing else while the network thread runs).
void SetEngineTime(int64_t seconds);

}  // namespace kv
