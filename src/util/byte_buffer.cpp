/*
 * Builds bytes in a std::string while keeping a separate capacity figure, so growth follows the
 * header's rule rather than the string's own. The friend functions append bytes and hand the
 * result out.
 */
#include "util/byte_buffer.h"

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

constexpr size_t kMinCapacity = 256;

}  // namespace

void ByteBuffer::GrowTo(size_t capacity) {
    // capacity_ is what the growth rule reads; reserve only makes the string's storage at least
    // that large.
    capacity_ = capacity;
    bytes_.reserve(capacity);
}

void ByteBuffer::EnsureOneMore() {
    // Grows when the bytes fill capacity_, including the first byte of a new buffer, where 0
    // becomes 256.
    if (bytes_.size() >= capacity_) GrowTo(std::max(capacity_ * 2, kMinCapacity));
}

char* ByteBuffer::Extend(size_t count) {
    const size_t old_size = bytes_.size();
    if (count + old_size > capacity_) {
        // Example: capacity 256, size 200, count 100 gives max(512, 300, 256) = 512.
        GrowTo(std::max({capacity_ * 2, count + old_size, kMinCapacity}));
    }
    // resize zero-fills the new bytes, and std::string keeps a NUL after them.
    bytes_.resize(old_size + count);
    return bytes_.data() + old_size;
}

void ByteBuffer::Truncate(size_t size) {
    if (size < bytes_.size()) bytes_.resize(size);
}

size_t BufAppend(ByteBuffer& buffer, const void* bytes, size_t length) {
    // A zero length leaves the buffer untouched, so memcpy never receives a null pointer with
    // length 0.
    if (length != 0) std::memcpy(buffer.Extend(length), bytes, length);
    return length;
}

void BufAppendText(ByteBuffer& buffer, std::string_view text) {
    BufAppend(buffer, text.data(), text.size());
}

void BufAppendByte(ByteBuffer& buffer, uint8_t byte) {
    buffer.EnsureOneMore();
    buffer.bytes_.push_back(static_cast<char>(byte));
}

const char* BufText(ByteBuffer& buffer) {
    buffer.EnsureOneMore();
    return buffer.bytes_.c_str();
}

std::string BufDetach(ByteBuffer& buffer) {
    // std::string keeps its own NUL, so no room needs to be made for one.
    std::string bytes = std::move(buffer.bytes_);
    // A moved-from string is valid but unspecified, so it is set empty explicitly.
    buffer.bytes_ = std::string();
    buffer.capacity_ = 0;
    return bytes;
}

}  // namespace kv
