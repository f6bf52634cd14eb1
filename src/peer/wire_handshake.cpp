/*
 * Builds the fixed 20-byte handshake header once, writes our 68-byte handshake, and holds the
 * checks that need the torrent or our own peer id. Every function is pure and keeps no state, so
 * the connection may call it with whatever it knows at the time. kHeader is both what
 * EncodeHandshake copies out and what WireHandshakeHeader hands to the codec for comparison.
 */
#include "peer/wire_handshake.h"

#include <algorithm>

#include "peer/extension_protocol.h"

namespace kv {
namespace {

// Byte 0 is the name's length and bytes 1 to 19 are the name itself. Being constexpr, kHeader is
// computed at compile time.
constexpr std::array<uint8_t, kHandshakeHeaderSize> MakeHeader() {
    std::array<uint8_t, kHandshakeHeaderSize> header{};
    header[0] = static_cast<uint8_t>(kWireProtocolName.size());
    for (size_t i = 0; i < kWireProtocolName.size(); ++i)
        header[1 + i] = static_cast<uint8_t>(kWireProtocolName[i]);
    return header;
}

constexpr std::array<uint8_t, kHandshakeHeaderSize> kHeader = MakeHeader();

// Only ASCII a-z in the input is upper-cased, so `word` must already be upper case. Input shorter
// than the word never matches.
bool StartsWithNoCase(std::span<const uint8_t> bytes, std::string_view word) {
    if (bytes.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        uint8_t b = bytes[i];
        if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
        if (b != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
}

}  // namespace

const std::array<uint8_t, kHandshakeHeaderSize>& WireHandshakeHeader() {
    return kHeader;
}

WireHandshakeBytes EncodeHandshake(const InfoHash& info_hash, const PeerId& own_peer_id) {
    WireHandshakeBytes bytes{};
    std::copy(kHeader.begin(), kHeader.end(), bytes.begin());
    // bytes{} starts every reserved bit at zero, so only the extension protocol's bit and the fast
    // bit are ever offered.
    bytes[kHandshakeHeaderSize + kExtensionReservedByte] = kExtensionReservedBit;
    bytes[kHandshakeHeaderSize + kFastReservedByte] = kFastReservedBit;
    std::copy(info_hash.begin(), info_hash.end(), bytes.begin() + kHandshakeInfoHashOffset);
    std::copy(own_peer_id.begin(), own_peer_id.end(), bytes.begin() + kHandshakePeerIdOffset);
    return bytes;
}

HandshakeVerdict CheckOutgoingHandshake(const WireHandshake& reply, const InfoHash& torrent,
                                        const PeerId& own_peer_id) {
    // The info hash is tested first, so a reply with a foreign hash and our own id gives
    // kInvalidHeader, not kOwnPeerId.
    if (reply.info_hash != torrent) return HandshakeVerdict::kInvalidHeader;
    if (reply.peer_id == own_peer_id) return HandshakeVerdict::kOwnPeerId;
    return HandshakeVerdict::kAccept;
}

IncomingKind ClassifyIncomingBytes(std::span<const uint8_t> first_bytes) {
    // Four bytes are enough to see "POST". Anything else of four or more bytes is left to the
    // handshake check as kPeer.
    if (first_bytes.size() < 4) return IncomingKind::kNeedMore;
    if (StartsWithNoCase(first_bytes, "GET") || StartsWithNoCase(first_bytes, "POST")) {
        return IncomingKind::kHttp;
    }
    return IncomingKind::kPeer;
}

}  // namespace kv
