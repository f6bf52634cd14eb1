// The messages of the peer wire protocol: ids, length rules, aggregation holds and the
// encoders of every message this program sends.
//
// A message on the wire is a 4-byte big-endian length N and N bytes; N = 0 is a keep-alive,
// otherwise the first byte is the id and the rest the payload. Every encoder here returns the
// complete bytes (length prefix included), ready to append to a socket's send queue. The
// encoders are pure and may be called from any thread; the connection calls them on the
// network thread.
//
// Piece data is never copied into a message: EncodePieceHeader gives the 13 bytes that go
// before a block, and the block's own buffer (straight from the disk read) follows them in
// the send queue.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/bitfield.h"
#include "engine/block_geometry.h"
#include "util/encoding.h"

namespace kv {

enum class WireMessageId : uint8_t {
    kChoke = 0,
    kUnchoke = 1,
    kInterested = 2,
    kNotInterested = 3,
    kHave = 4,
    kBitfield = 5,
    kRequest = 6,
    kPiece = 7,
    kCancel = 8,
    // The fast extension's messages, spoken only with a peer whose handshake offered it
    // (WireHandshakeOffersFast); from any other peer they are unknown ids.
    kSuggest = 13,
    kHaveAll = 14,
    kHaveNone = 15,
    kReject = 16,
    kAllowedFast = 17,
    // The extension protocol's envelope (extension_protocol.h): spoken only with a peer
    // whose handshake set the extension bit, refused as unknown from any other.
    kExtended = 20,
    // Not an id on the wire: a message of length 0. Decoded messages and the hold table use
    // it so that a keep-alive can be handled like any other message.
    kKeepAlive = 0xFF,
};

// The largest id of the base protocol; anything above it (apart from a keep-alive) is refused
// unless the fast extension is on and the id is one of its own.
inline constexpr uint8_t kWireLastId = static_cast<uint8_t>(WireMessageId::kCancel);
inline constexpr uint8_t kWireFirstFastId = static_cast<uint8_t>(WireMessageId::kSuggest);
inline constexpr uint8_t kWireLastFastId = static_cast<uint8_t>(WireMessageId::kAllowedFast);

// Length of the piece header: length prefix, id, piece index and begin.
inline constexpr uint32_t kPieceHeaderSize = 13;
// The largest block a peer may ask of us or send us.
inline constexpr uint32_t kMaxBlockLength = kBlockSize;
// The largest piece message: id, piece index, begin and one block.
inline constexpr uint32_t kMaxPieceMessageLength = 9 + kMaxBlockLength;

// Bytes of a bitfield message's payload for a torrent of `piece_count` pieces.
inline constexpr uint32_t WireBitfieldBytes(uint32_t piece_count) {
    return static_cast<uint32_t>((uint64_t{piece_count} + 7) / 8);
}

// The largest message length N a peer may announce for a torrent of `piece_count` pieces: a
// piece message with a whole block, or the bitfield when that is longer. Anything longer is
// refused as soon as the length arrives, before a byte of it is buffered.
inline constexpr uint64_t WireMaxMessageLength(uint32_t piece_count) {
    return std::max<uint64_t>(kMaxPieceMessageLength, 1 + uint64_t{WireBitfieldBytes(piece_count)});
}

// Seconds a message may wait in the send queue so that small messages share a segment
// (0: send everything queued at the end of the loop pass, with whatever else that pass
// queued). See SendHold. What starts or keeps data flowing (interest, unchoke, the bitfield,
// requests, pieces) never waits: on a link with a long round trip every held second is a
// second without data. A have waits at most a second, so that leechers learn of each
// other's pieces in time to trade; a keep-alive has no hurry at all.
constexpr uint8_t WireHoldSeconds(WireMessageId id) {
    switch (id) {
        case WireMessageId::kChoke:
        case WireMessageId::kUnchoke:
        case WireMessageId::kInterested:
        case WireMessageId::kNotInterested:
        case WireMessageId::kBitfield:
        case WireMessageId::kRequest:
        case WireMessageId::kPiece:
        case WireMessageId::kExtended:
        case WireMessageId::kHaveAll:
        case WireMessageId::kHaveNone:
        case WireMessageId::kAllowedFast:
            return 0;
        // A reject tells the peer to ask elsewhere: like a cancel, a second does not matter.
        case WireMessageId::kReject:
            return 1;
        case WireMessageId::kSuggest:
            return 1;
        case WireMessageId::kHave:
            return 1;
        case WireMessageId::kCancel:
            return 1;
        case WireMessageId::kKeepAlive:
            return 5;
    }
    return 0;
}

using WireHandshakeBytes = std::array<uint8_t, 68>;
using WireKeepAliveBytes = std::array<uint8_t, 4>;
using WireStateBytes = std::array<uint8_t, 5>;
using WireHaveBytes = std::array<uint8_t, 9>;
using WireRequestBytes = std::array<uint8_t, 17>;
using WirePieceHeaderBytes = std::array<uint8_t, kPieceHeaderSize>;

WireKeepAliveBytes EncodeKeepAlive();
// choke, unchoke, interested, not interested, have all or have none: the messages without a
// payload.
WireStateBytes EncodeState(WireMessageId id);
WireHaveBytes EncodeHave(uint32_t piece);
// The fast extension's allowed fast and suggest: a piece index, like have.
WireHaveBytes EncodePieceMessage(WireMessageId id, uint32_t piece);
// The pieces in wire order (first piece in the top bit), spare bits zero.
std::vector<uint8_t> EncodeBitfield(const Bitfield& pieces);
WireRequestBytes EncodeRequest(uint32_t piece, uint32_t begin, uint32_t length);
WireRequestBytes EncodeCancel(uint32_t piece, uint32_t begin, uint32_t length);
WireRequestBytes EncodeReject(uint32_t piece, uint32_t begin, uint32_t length);
// The header before a block of `block_length` bytes; the block itself follows it unchanged.
WirePieceHeaderBytes EncodePieceHeader(uint32_t piece, uint32_t begin, uint32_t block_length);
// An extension message: the envelope, the peer's id for the extension (0: the extended
// handshake) and the payload.
std::vector<uint8_t> EncodeExtended(uint8_t extension_id, std::span<const uint8_t> payload);

inline WireRequestBytes EncodeRequest(const BlockRequest& r) {
    return EncodeRequest(r.piece.value, r.begin, r.length);
}
inline WireRequestBytes EncodeCancel(const BlockRequest& r) {
    return EncodeCancel(r.piece.value, r.begin, r.length);
}

}  // namespace kv
