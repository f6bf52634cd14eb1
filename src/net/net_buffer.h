// NetBuffer: the 1500-byte buffers that socket queues are built from, and their pool.
//
// The pool belongs to the network thread (all use is under EngineLock). Taking a buffer pops
// the free list or allocates a new one; giving it back pushes it on the free list. The
// network loop trims the free list every 30 seconds, so memory taken by a burst of traffic
// goes back to the system. The debug window shows the free-list length and the number of
// buffers ever allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

struct NetBuffer {
    static constexpr size_t kCapacity = 1500;

    NetBuffer* next = nullptr;  // free-list link
    uint8_t data[kCapacity];
};

class NetBufferPool {
  public:
    NetBufferPool() = default;
    ~NetBufferPool();
    NetBufferPool(const NetBufferPool&) = delete;
    NetBufferPool& operator=(const NetBufferPool&) = delete;

    NetBuffer* Take();
    void Give(NetBuffer* buffer);
    // Frees every buffer on the free list.
    void Trim();

    int free_count() const { return free_count_; }
    int allocated_count() const { return allocated_count_; }

  private:
    NetBuffer* free_ = nullptr;
    int free_count_ = 0;
    int allocated_count_ = 0;
};

}  // namespace kv
