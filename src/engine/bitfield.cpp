/*
 * Implements the Bitfield members declared in the header and its conversion to and from the wire
 * order. Every write goes through ClearSpareBits, which keeps the bits past the count zero.
 */
#include "engine/bitfield.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "util/encoding.h"

namespace kv {
namespace {}  // namespace

void Bitfield::SetAll() {
    // Only bytes that hold pieces are filled. The spare bits of the last byte are then cleared, so
    // Count() stays equal to the piece count.
    std::fill(bytes_.begin(), bytes_.begin() + ByteCount(), uint8_t{0xFF});
    ClearSpareBits();
}

void Bitfield::ClearAll() {
    std::fill(bytes_.begin(), bytes_.end(), uint8_t{0});
}

uint32_t Bitfield::Count() const {
    uint32_t n = 0;
    for (uint32_t k = 0; k < ByteCount(); ++k)
        n += std::popcount(bytes_[k]);
    return n;
}

bool Bitfield::None() const {
    for (uint32_t k = 0; k < ByteCount(); ++k) {
        if (bytes_[k] != 0) return false;
    }
    return true;
}

bool Bitfield::LoadBytes(std::span<const uint8_t> bytes) {
    // The length must match exactly. An empty span is accepted for a zero-piece field, and memcpy
    // is skipped for it.
    if (bytes.size() != ByteCount()) return false;
    if (!bytes.empty()) std::memcpy(bytes_.data(), bytes.data(), bytes.size());
    ClearSpareBits();
    return true;
}

void Bitfield::ClearSpareBits() {
    // Masks off the bits past the count. With count 10, byte 1 is ANDed with (1 << 2) - 1 = 0b11,
    // which keeps pieces 8 and 9.
    if (count_ % 8 != 0) bytes_[count_ / 8] &= static_cast<uint8_t>((1u << (count_ % 8)) - 1);
    // The padding bytes past ByteCount() are never written, so they stay zero.
}

std::vector<uint8_t> BitfieldToWire(const Bitfield& bits) {
    std::vector<uint8_t> wire(bits.ByteCount());
    ReverseBitsCopy(wire.data(), bits.Bytes().data(), wire.size());
    return wire;
}

std::optional<Bitfield> BitfieldFromWire(std::span<const uint8_t> wire, uint32_t count) {
    Bitfield bits(count);
    // A wrong length is rejected before anything is copied.
    if (wire.size() != bits.ByteCount()) return std::nullopt;
    std::vector<uint8_t> memory(wire.size());
    ReverseBitsCopy(memory.data(), wire.data(), wire.size());
    if (!bits.LoadBytes(memory)) return std::nullopt;  // LoadBytes drops the spare bits
    return bits;
}

}  // namespace kv
