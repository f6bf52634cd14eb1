// A word that one thread writes and others read without a lock.
//
// Configuration values such as the engine's and the disk thread's settings are written by the
// user-interface thread and read by the network and disk threads on every pass. Each value
// stands alone (no reader needs two of them to agree), so relaxed ordering is enough; the
// atomic only keeps the unlocked access from being a data race.
#pragma once

#include <atomic>

namespace kv {

template <class T>
class RelaxedAtomic {
  public:
    constexpr RelaxedAtomic() noexcept = default;
    constexpr RelaxedAtomic(T value) noexcept : value_(value) {}  // NOLINT: reads like a T
    RelaxedAtomic(const RelaxedAtomic&) = delete;
    RelaxedAtomic& operator=(const RelaxedAtomic&) = delete;

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

    operator T() const noexcept { return load(); }  // NOLINT: reads like a T
    RelaxedAtomic& operator=(T value) noexcept {
        store(value);
        return *this;
    }

  private:
    std::atomic<T> value_{};
};

}  // namespace kv
