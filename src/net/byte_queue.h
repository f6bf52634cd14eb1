// ByteQueue: a FIFO of byte buffers, the receive and send queues of every socket.
//
// A queue is a chain of buffers, each with a read position and an end. Two kinds of buffer
// live in it: pool buffers (NetBuffer, 1500 bytes, given back to the pool when consumed)
// and caller-owned blocks (piece data read from disk), which are queued without copying and
// freed when consumed. Appended bytes fill the free room of the last pool buffer first and
// never go into a caller-owned block.
//
// Only the network thread (or code holding EngineLock) touches a queue.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/net_buffer.h"

namespace kv {

class ByteQueue {
  public:
    explicit ByteQueue(NetBufferPool& pool) : pool_(&pool) {}
    ~ByteQueue() { Clear(); }
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Copies the bytes in: the last pool buffer's room first, then new pool buffers.
    void Append(const void* data, size_t n);
    // Queues a caller-owned block of n bytes without copying.
    void AppendBlock(std::unique_ptr<uint8_t[]> block, size_t n);
    // The same for a block held in a vector (a disk read's buffer), all of its bytes.
    void AppendBlock(std::vector<uint8_t> block);

    // Receiving: the free room of the last buffer when it is a pool buffer (else empty),
    // CommitTail() after bytes were written into it, and AppendFilled() to hand over a pool
    // buffer holding n bytes.
    std::span<uint8_t> TailRoom();
    void CommitTail(size_t n);
    void AppendFilled(NetBuffer* buffer, size_t n);

    // Parsing. Contiguous() consumes the next n bytes and returns them in one piece: a
    // pointer into the head buffer when it holds them, else a copy in `scratch` (which grows
    // to the largest request). Null when fewer than n bytes are queued. The pointer stays
    // valid until the next call that changes the queue or the scratch buffer.
    const uint8_t* Contiguous(size_t n, std::vector<uint8_t>& scratch);
    // Copies out and consumes n bytes; false (and nothing consumed) when fewer are queued.
    bool Read(void* destination, size_t n);
    // Copies n bytes from the given offset without consuming them.
    bool Peek(void* destination, size_t n, size_t offset = 0) const;
    // The unread bytes of the first buffer that holds any, without consuming them (empty
    // when the queue is). Valid until the next call that changes the queue. Parsers that
    // take input piecewise read straight from here and Consume() what they took.
    std::span<const uint8_t> Front();
    // Drops up to n bytes from the front.
    void Consume(size_t n);
    // The next line without its LF and a CR just before it; nothing when no LF has arrived.
    std::optional<std::string> Line();

    // Sending: fills up to max_slices slices from the front, at most `limit` bytes in all,
    // and returns the number of slices.
    int Gather(iovec* slices, int max_slices, size_t limit) const;

    // Releases every buffer.
    void Clear();
    // Exchanges the contents of two queues of the same pool (a socket handed to another
    // object takes its queues along).
    void Swap(ByteQueue& other) noexcept {
        chunks_.swap(other.chunks_);
        std::swap(size_, other.size_);
    }

  private:
    struct Chunk {
        uint8_t* data = nullptr;
        uint32_t read = 0;
        uint32_t end = 0;
        uint32_t capacity = 0;
        NetBuffer* pooled = nullptr;        // set for pool buffers
        std::unique_ptr<uint8_t[]> owned;   // set for caller-owned blocks
        std::vector<uint8_t> owned_vector;  // or this one
    };

    void PopFront();
    void DropReadHead();

    NetBufferPool* pool_;
    std::deque<Chunk> chunks_;
    size_t size_ = 0;
};

}  // namespace kv
