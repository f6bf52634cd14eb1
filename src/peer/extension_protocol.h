// The extension protocol: the handshake bit that offers it, the limits of its messages and
// the extended handshake, the dictionary both sides send once after the bitfield.
//
// Every extension message is a wire message of id 20 (WireMessageId::kExtended) whose first
// payload byte names the extension: 0 is the extended handshake, any other value is the id
// the RECEIVER announced for that extension in its handshake's "m" dictionary. So we send
// with the peer's ids and receive with our own; the table of our extensions and their ids is
// extension_table.h.
//
// Everything a peer sends here is bounded: an extension message's payload is at most
// kMaxExtensionPayload bytes (a larger length ends the connection before a byte is kept),
// names in "m" are short, and only the fields below are read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/identifiers.h"

namespace kv {

// Byte 5 of the handshake's reserved bytes, bit 0x10: the sender speaks the extension
// protocol.
inline constexpr size_t kExtensionReservedByte = 5;
inline constexpr uint8_t kExtensionReservedBit = 0x10;

inline bool HandshakeOffersExtensions(const std::array<uint8_t, 8>& reserved) {
    return (reserved[kExtensionReservedByte] & kExtensionReservedBit) != 0;
}

// The largest extension payload (after the extension id byte) a peer may send: room for the
// largest extended handshake we accept, and for a 16 KiB metadata piece with its header.
inline constexpr uint32_t kMaxExtensionPayload = 64 * 1024;
// The largest wire length N of an extension message: id, extension id and payload.
inline constexpr uint32_t kMaxExtendedMessageLength = 2 + kMaxExtensionPayload;

// Extension names a peer may announce are at most this long; longer ones are skipped.
inline constexpr size_t kMaxExtensionNameLength = 64;

// One extension a peer announced: its name and the id it wants to receive it under
// (1..255; 0 in "m" means the peer turned it off).
struct ExtensionOffer {
    std::string name;
    uint8_t id = 0;
};

// The fields of an extended handshake this program reads or writes. Absent fields stay
// empty.
struct ExtendedHandshake {
    std::vector<ExtensionOffer> extensions;  // "m"
    std::string client;                      // "v", as sent (never shown raw)
    std::optional<uint16_t> listen_port;     // "p"
    std::optional<uint32_t> request_queue;   // "reqq"
    std::optional<uint32_t> metadata_size;   // "metadata_size"
    std::optional<uint32_t> your_ip;         // "yourip", IPv4 only, host order
};

// The bencoded dictionary, keys sorted.
std::vector<uint8_t> EncodeExtendedHandshake(const ExtendedHandshake& handshake);

// Reads a received handshake. Nothing when it is not a bencoded dictionary (the connection
// ends); fields of the wrong type or range are left out, as are "m" entries past the 64th.
std::optional<ExtendedHandshake> DecodeExtendedHandshake(std::span<const uint8_t> payload);

}  // namespace kv
