// Readiness of many descriptors at once: a thin owner of one epoll instance.
//
// Descriptors are registered edge-triggered: a readiness bit is reported when the state
// changes (data arrived, room appeared in the send buffer, the peer hung up), not again and
// again while it stays true. Callers therefore read and write until the system says "would
// block" or remember that there is more to do; in exchange a socket that stays readable or
// writable never makes the wait return at once in a loop.
//
// Each registration carries a 64-bit token of the caller's choosing that comes back with
// its events. Add, Remove and Wait may be called from different threads.
#pragma once

#include <cstdint>
#include <span>

#include "os/error_code.h"

namespace kv {

// Readiness bits (the values of the system's EPOLL* bits).
inline constexpr uint32_t kPollIn = 0x001;
inline constexpr uint32_t kPollOut = 0x004;
inline constexpr uint32_t kPollErr = 0x008;
inline constexpr uint32_t kPollHup = 0x010;
inline constexpr uint32_t kPollRdHup = 0x2000;

struct PollEvent {
    uint32_t events = 0;
    uint64_t token = 0;
};

class Poller {
  public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // False when the system refused to create the instance (the error is in error()).
    bool IsValid() const { return fd_ >= 0; }
    ErrorCode error() const { return error_; }

    // Registers fd edge-triggered for the given bits (kPollErr and kPollHup are implied).
    [[nodiscard]] ErrorCode Add(int fd, uint32_t events, uint64_t token);
    // Stops reporting fd. Closing a descriptor removes it too; this makes it explicit.
    void Remove(int fd);

    // Waits up to timeout_ms (0 = only look) and fills `out`; returns the number filled.
    // An interrupted wait returns 0.
    int Wait(std::span<PollEvent> out, int timeout_ms);

  private:
    int fd_ = -1;
    ErrorCode error_ = kErrSuccess;
};

}  // namespace kv
