// RateLimiter: one torrent's own upload and download limits.
//
// Ownership and wiring:
// - The Torrent owns one as a plain member (`rate_limiter`); its limits are the torrent's
//   `upspeed` and `downspeed`, in bytes per second, 0 = none.
// - While the torrent exists in the engine its limiter is linked into the process-wide list
//   of limiters, `g_bandwidth.limiters` (bandwidth.h): the engine calls
//   `rate_limiter.Link(g_bandwidth.limiters)` when it sets the torrent up and `Unlink()`
//   when it destroys it, both under EngineLock. The destructor unlinks a limiter that is
//   still linked, so a torrent freed under EngineLock can never leave a dangling entry.
// - Each peer connection of the torrent points its RateMeter at the limiter
//   (SetBandwidthWeights, bandwidth_weights.h) and clears that pointer when it is torn
//   down, before the torrent can be freed.
// - The allocation passes reset and fill the per-pass sum and factor of every linked
//   limiter. A meter whose limiter is not linked is held to the global limits only.
//
// Threads: network thread and EngineLock holders only; the list has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

class RateLimiterList;

class RateLimiter {
  public:
    RateLimiter() = default;
    ~RateLimiter() { Unlink(); }
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Adds the limiter to the list (taking it out of any list it was in first).
    void Link(RateLimiterList& list);
    void Unlink();
    bool linked() const { return list_ != nullptr; }

    uint32_t upload_limit = 0;    // bytes per second, 0 = none
    uint32_t download_limit = 0;  // bytes per second, 0 = none
    // Of the last pass: the capacities of the torrent's active connections, and the factor
    // that turns a connection's capacity into its most credit (100 = no bound).
    uint64_t pass_sum = 0;
    float pass_factor = 100.0f;
    // The limiter's row in the tables of the pass that runs; the passes set it.
    int32_t pass_index = -1;

  private:
    friend class RateLimiterList;

    RateLimiterList* list_ = nullptr;
    RateLimiter* prev_ = nullptr;
    RateLimiter* next_ = nullptr;
};

// The list of linked limiters, in the order of linking.
class RateLimiterList {
  public:
    constexpr RateLimiterList() = default;
    // Unlinks whatever is still linked, so no limiter points at a list that is gone.
    ~RateLimiterList();
    RateLimiterList(const RateLimiterList&) = delete;
    RateLimiterList& operator=(const RateLimiterList&) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    template <class F>
    void ForEach(F&& f) const {
        for (RateLimiter* l = head_; l != nullptr; l = l->next_)
            f(*l);
    }

  private:
    friend class RateLimiter;

    RateLimiter* head_ = nullptr;
    RateLimiter* tail_ = nullptr;
    size_t size_ = 0;
};

}  // namespace kv
