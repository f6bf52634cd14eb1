// An event that wakes exactly one waiter and then resets itself, the hand-off primitive the
// disk, resolver and UPnP threads wait on. Any thread may call Set().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kv {

class AutoResetEvent {
  public:
    void Set() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        cv_.notify_one();
    }

    // Waits until the event is set or the time-out passes; true when it was set.
    bool Wait(uint32_t timeout_ms) {
        std::unique_lock lock(mutex_);
        bool set = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [this] { return signalled_; });
        signalled_ = false;
        return set;
    }

    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return signalled_; });
        signalled_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace kv
