// The peer exchange message (ut_pex): which peers the sender is connected to now that it was
// not at its last message ("added", with one flags byte each in "added.f") and which it lost
// ("dropped"). IPv4 only, in compact form: 4 address bytes and 2 port bytes, big-endian.
//
// A message is outside input: the decoder reads at most kPexMaxPeers entries of each list,
// skips a list whose length is not a whole number of entries, and gives the flags only when
// "added.f" has at least one byte per entry it read. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv {

// Entries of each list a message carries at most, both ways: peers send no more, and what
// goes past it is not read.
inline constexpr size_t kPexMaxPeers = 50;

// "added.f" bits this program reads or sets.
inline constexpr uint8_t kPexFlagSeed = 0x02;         // the peer has every piece
inline constexpr uint8_t kPexFlagConnectable = 0x10;  // the sender reached it by dialling

struct PexPeer {
    uint32_t address = 0;  // host order
    uint16_t port = 0;
    uint8_t flags = 0;  // added only

    friend bool operator==(const PexPeer&, const PexPeer&) = default;
};

struct PexMessage {
    std::vector<PexPeer> added;
    std::vector<PexPeer> dropped;

    friend bool operator==(const PexMessage&, const PexMessage&) = default;
};

// The bencoded dictionary: "added", "added.f" and "dropped", each list cut to kPexMaxPeers.
std::vector<uint8_t> EncodePexMessage(const PexMessage& message);

// Nothing when the payload is not a bencoded dictionary.
std::optional<PexMessage> DecodePexMessage(std::span<const uint8_t> payload);

}  // namespace kv
