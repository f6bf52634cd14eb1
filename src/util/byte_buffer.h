// A growable byte buffer for texts and messages built piece by piece (HTTP heads, announce
// URLs, bencoded output).
//
// Growth: an append that does not fit makes the capacity the larger of twice the old
// capacity and the size needed, and at least 256 bytes; a single byte grows it to twice the
// old capacity, at least 256. So appends are amortised constant and small buffers start with
// one 256-byte block. The bytes are always followed by a NUL that the size does not count.
//
// No lock: the owner's lock guards the buffer. Memory comes from operator new, whose failures
// wait for memory (InstallOutOfMemoryHandler in util/memory.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class ByteBuffer {
  public:
    ByteBuffer() = default;

    const char* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // The capacity the growth rule has reached (0 for a buffer that never held anything).
    size_t capacity() const { return capacity_; }
    std::string_view view() const { return bytes_; }

    // Makes room for `count` more bytes by the append rule, adds them (zero-filled) and
    // returns where they start. Writing a NUL at the returned pointer + count is allowed.
    char* Extend(size_t count);
    // Drops bytes beyond `size` (no effect when the buffer is not longer).
    void Truncate(size_t size);

  private:
    friend void BufAppendByte(ByteBuffer& buffer, uint8_t byte);
    friend const char* BufText(ByteBuffer& buffer);
    friend std::string BufDetach(ByteBuffer& buffer);

    void GrowTo(size_t capacity);
    void EnsureOneMore();

    std::string bytes_;
    size_t capacity_ = 0;
};

// Appends the bytes; returns length.
size_t BufAppend(ByteBuffer& buffer, const void* bytes, size_t length);
// Appends the text without a NUL.
void BufAppendText(ByteBuffer& buffer, std::string_view text);
void BufAppendByte(ByteBuffer& buffer, uint8_t byte);
// The bytes as a NUL-terminated text; the buffer keeps them.
const char* BufText(ByteBuffer& buffer);
// Hands the bytes to the caller and leaves the buffer empty (capacity 0).
std::string BufDetach(ByteBuffer& buffer);

}  // namespace kv
