// One bit per piece.
//
// In memory piece i is bit (i mod 8) of byte i / 8, least significant bit first. The array
// holds (count + 31) / 8 zero-filled bytes, so a 32-bit word may be loaded at any byte that
// holds pieces; bits past the count are always zero, which keeps counting and word-wise
// operations exact.
//
// On the wire (the peer bitfield message) the first piece is the most significant bit of the
// first byte. BitfieldToWire and BitfieldFromWire are the only conversions between the two.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv {

class Bitfield {
  public:
    Bitfield() = default;
    explicit Bitfield(uint32_t count) : count_(count), bytes_((uint64_t{count} + 31) / 8) {}

    uint32_t size() const { return count_; }

    bool Get(uint32_t i) const { return i < count_ && (bytes_[i >> 3] >> (i & 7)) & 1; }
    void Set(uint32_t i) {
        if (i < count_) bytes_[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    }
    void Clear(uint32_t i) {
        if (i < count_) bytes_[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
    }
    void Assign(uint32_t i, bool value) { value ? Set(i) : Clear(i); }

    void SetAll();
    void ClearAll();

    // Number of set bits.
    uint32_t Count() const;
    bool None() const;

    // Bytes that hold pieces, (count + 7) / 8 of them, in memory order.
    std::span<const uint8_t> Bytes() const { return {bytes_.data(), ByteCount()}; }
    uint32_t ByteCount() const { return (count_ + 7) / 8; }
    // Byte k in memory order (k < ByteCount()).
    uint8_t Byte(uint32_t k) const { return bytes_[k]; }

    // Copies bytes that are already in memory order (a saved bitfield). The length must be
    // exactly ByteCount(); bits past the count are dropped.
    [[nodiscard]] bool LoadBytes(std::span<const uint8_t> bytes);

    friend bool operator==(const Bitfield&, const Bitfield&) = default;

  private:
    void ClearSpareBits();

    uint32_t count_ = 0;
    std::vector<uint8_t> bytes_;
};

// Wire form of a bitfield: (count + 7) / 8 bytes, first piece in the top bit of the first byte.
std::vector<uint8_t> BitfieldToWire(const Bitfield& bits);

// Reads the wire form for a torrent of `count` pieces. The length must be exactly
// (count + 7) / 8 bytes. Bits a peer set past the last piece are cleared, so that nothing
// downstream ever sees a piece that does not exist.
std::optional<Bitfield> BitfieldFromWire(std::span<const uint8_t> wire, uint32_t count);

}  // namespace kv
