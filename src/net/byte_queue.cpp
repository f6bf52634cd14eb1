/*
 * Implements the chained FIFO. Append fills the tail pool buffer's room and takes new buffers from
 * the pool, while AppendBlock queues caller blocks whose chunks have no pool buffer and so never
 * take appended bytes. Readers advance each chunk's read position. PopFront gives pool buffers
 * back and frees owned blocks with their chunk, and DropReadHead removes fully read chunks but
 * keeps a lone pool buffer, reset, for the next bytes. Gather only describes unread bytes, so the
 * sender must Consume what was written.
 */
#include "net/byte_queue.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kv {

void ByteQueue::Append(const void* data, size_t n) {
    const uint8_t* src = static_cast<const uint8_t*>(data);
    while (n > 0) {
        std::span<uint8_t> room = TailRoom();
        if (room.empty()) {
            // The tail is full or caller-owned: queue an empty pool buffer and loop to fill it.
            AppendFilled(pool_->Take(), 0);
            continue;
        }
        size_t take = std::min(room.size(), n);
        std::memcpy(room.data(), src, take);
        CommitTail(take);
        src += take;
        n -= take;
    }
}

void ByteQueue::AppendBlock(std::unique_ptr<uint8_t[]> block, size_t n) {
    if (n == 0) return;
    Chunk chunk;
    chunk.data = block.get();
    chunk.end = static_cast<uint32_t>(n);
    chunk.capacity = static_cast<uint32_t>(n);
    chunk.owned = std::move(block);
    chunks_.push_back(std::move(chunk));
    size_ += n;
}

void ByteQueue::AppendBlock(std::vector<uint8_t> block) {
    if (block.empty()) return;
    const size_t n = block.size();
    Chunk chunk;
    chunk.data = block.data();  // a moved vector keeps its storage
    chunk.end = static_cast<uint32_t>(n);
    chunk.capacity = static_cast<uint32_t>(n);
    chunk.owned_vector = std::move(block);
    chunks_.push_back(std::move(chunk));
    size_ += n;
}

std::span<uint8_t> ByteQueue::TailRoom() {
    // Caller-owned blocks report no room, so received bytes never land in them.
    if (chunks_.empty() || chunks_.back().pooled == nullptr) return {};
    Chunk& tail = chunks_.back();
    return {tail.data + tail.end, tail.capacity - tail.end};
}

void ByteQueue::CommitTail(size_t n) {
    assert(!chunks_.empty() && chunks_.back().end + n <= chunks_.back().capacity);
    chunks_.back().end += static_cast<uint32_t>(n);
    size_ += n;
}

void ByteQueue::AppendFilled(NetBuffer* buffer, size_t n) {
    assert(n <= NetBuffer::kCapacity);
    Chunk chunk;
    chunk.data = buffer->data;
    chunk.end = static_cast<uint32_t>(n);
    chunk.capacity = NetBuffer::kCapacity;
    chunk.pooled = buffer;
    chunks_.push_back(std::move(chunk));
    size_ += n;
}

void ByteQueue::PopFront() {
    Chunk& head = chunks_.front();
    if (head.pooled != nullptr) pool_->Give(head.pooled);
    chunks_.pop_front();
}

const uint8_t* ByteQueue::Contiguous(size_t n, std::vector<uint8_t>& scratch) {
    if (n > size_) return nullptr;
    // Drop read buffers so that the head holds the next byte.
    DropReadHead();
    if (n == 0) {
        // A zero-byte request still yields a non-null pointer, so it is told apart from the null
        // failure result.
        if (scratch.empty()) scratch.resize(1);
        return scratch.data();
    }
    Chunk& head = chunks_.front();
    if (head.end - head.read >= n) {
        const uint8_t* p = head.data + head.read;
        // The bytes stay where they are until the next change: keep the buffer even when
        // it is now fully read, and drop it on the next call instead.
        head.read += static_cast<uint32_t>(n);
        size_ -= n;
        return p;
    }
    // The bytes span buffers, so they are copied out; Read consumes them and may give head buffers
    // back.
    if (scratch.size() < n) scratch.resize(n);
    Read(scratch.data(), n);
    return scratch.data();
}

std::span<const uint8_t> ByteQueue::Front() {
    DropReadHead();
    // After DropReadHead only a lone reset pool buffer can be left with nothing unread, and then
    // the result is empty.
    for (const Chunk& chunk : chunks_) {
        if (chunk.end > chunk.read) return {chunk.data + chunk.read, chunk.end - chunk.read};
    }
    return {};
}

bool ByteQueue::Read(void* destination, size_t n) {
    if (!Peek(destination, n)) return false;
    Consume(n);
    return true;
}

bool ByteQueue::Peek(void* destination, size_t n, size_t offset) const {
    // The bound is checked without forming offset + n.
    if (offset > size_ || n > size_ - offset) return false;
    uint8_t* dst = static_cast<uint8_t*>(destination);
    for (const Chunk& chunk : chunks_) {
        size_t have = chunk.end - chunk.read;
        // Whole chunks covered by the offset are skipped: with 1500 and 1500 unread bytes, offset
        // 1600 starts 100 bytes into the second.
        if (offset >= have) {
            offset -= have;
            continue;
        }
        size_t take = std::min(have - offset, n);
        std::memcpy(dst, chunk.data + chunk.read + offset, take);
        dst += take;
        n -= take;
        offset = 0;
        if (n == 0) break;
    }
    return true;
}

void ByteQueue::Consume(size_t n) {
    // Clamped to what is queued.
    n = std::min(n, size_);
    size_ -= n;
    while (n > 0) {
        Chunk& head = chunks_.front();
        size_t have = head.end - head.read;
        // A partial take only moves the read position; the chunk stays.
        if (n < have) {
            head.read += static_cast<uint32_t>(n);
            return;
        }
        n -= have;
        PopFront();
    }
    // Exact consumption can leave fully read chunks at the head, such as an empty tail pool
    // buffer.
    DropReadHead();
}

void ByteQueue::DropReadHead() {
    while (!chunks_.empty() && chunks_.front().read == chunks_.front().end) {
        Chunk& head = chunks_.front();
        if (chunks_.size() == 1 && head.pooled != nullptr) {
            // The last pool buffer stays to take the next bytes, from its start.
            head.read = head.end = 0;
            return;
        }
        PopFront();
    }
}

std::optional<std::string> ByteQueue::Line() {
    size_t length = 0;
    bool found = false;
    for (const Chunk& chunk : chunks_) {
        const uint8_t* begin = chunk.data + chunk.read;
        const uint8_t* end = chunk.data + chunk.end;
        const uint8_t* lf = std::find(begin, end, '\n');
        // length counts the bytes before the LF across chunks.
        length += static_cast<size_t>(lf - begin);
        if (lf != end) {
            found = true;
            break;
        }
    }
    if (!found) return std::nullopt;
    std::string line(length, '\0');
    Read(line.data(), length);
    Consume(1);  // the LF
    // Example: "GET /\r\n" gives length 6; 6 bytes are read, the LF is dropped and the CR
    // stripped, returning "GET /".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int ByteQueue::Gather(iovec* slices, int max_slices, size_t limit) const {
    int count = 0;
    for (const Chunk& chunk : chunks_) {
        if (count == max_slices || limit == 0) break;
        size_t have = chunk.end - chunk.read;
        // Empty chunks, such as a reset tail, yield no zero-length slices; the last slice may be
        // cut short by limit.
        if (have == 0) continue;
        size_t take = std::min(have, limit);
        slices[count].iov_base = chunk.data + chunk.read;
        slices[count].iov_len = take;
        ++count;
        limit -= take;
    }
    return count;
}

void ByteQueue::Clear() {
    // PopFront gives pool buffers back, and owned blocks are freed with their chunks.
    while (!chunks_.empty())
        PopFront();
    size_ = 0;
}

}  // namespace kv
