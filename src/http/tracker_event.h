// The event an announce carries, one type for both ends of the tracker protocol: the tracker
// client that sends it and the embedded tracker that reads it. A tier starts as if it had sent
// "stopped".
#pragma once

#include <cstdint>

namespace kv {

enum class TrackerEvent : uint8_t {
    kNone = 0,
    kStarted = 1,
    kCompleted = 2,
    kStopped = 3,
};

}  // namespace kv
