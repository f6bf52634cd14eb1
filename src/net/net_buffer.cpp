/*
 * Keeps returned buffers on a singly linked free list threaded through NetBuffer::next. Take pops
 * it or allocates, Give pushes, and Trim deletes the whole list.
 */
#include "net/net_buffer.h"

namespace kv {

NetBufferPool::~NetBufferPool() {
    Trim();
}

NetBuffer* NetBufferPool::Take() {
    if (free_ != nullptr) {
        NetBuffer* buffer = free_;
        free_ = buffer->next;
        buffer->next = nullptr;
        --free_count_;
        return buffer;
    }
    // Counts every allocation ever made; Trim does not lower it.
    ++allocated_count_;
    return new NetBuffer;
}

void NetBufferPool::Give(NetBuffer* buffer) {
    buffer->next = free_;
    free_ = buffer;
    ++free_count_;
}

void NetBufferPool::Trim() {
    while (free_ != nullptr) {
        NetBuffer* next = free_->next;
        delete free_;
        free_ = next;
    }
    free_count_ = 0;
}

}  // namespace kv
