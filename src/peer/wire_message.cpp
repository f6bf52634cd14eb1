/*
 * Encodes each outgoing message as complete wire bytes: the 4-byte big-endian length, the id, then
 * the payload. PutHeader writes the common prefix and returns where the payload starts. Each
 * encoder writes its fields after that point. Fixed-size messages return arrays sized to their
 * exact length, while the bitfield and extension messages return vectors.
 */
#include "peer/wire_message.h"

#include <algorithm>
#include <cassert>

namespace kv {
namespace {

// Writes the length prefix and the id; returns where the payload starts.
uint8_t* PutHeader(uint8_t* out, uint32_t payload_length, WireMessageId id) {
    // The length prefix counts the id byte. A have's 4-byte payload, for example, gives a prefix
    // of 5 and 9 bytes in all, which is the size of WireHaveBytes.
    WriteBE32(out, payload_length + 1);
    out[4] = static_cast<uint8_t>(id);
    return out + 5;
}

// Request, cancel and reject share this layout: a 5-byte header plus 12 bytes of piece, begin and
// length, which is the 17 bytes of WireRequestBytes.
WireRequestBytes EncodeBlockMessage(WireMessageId id, uint32_t piece, uint32_t begin,
                                    uint32_t length) {
    WireRequestBytes bytes;
    uint8_t* payload = PutHeader(bytes.data(), 12, id);
    WriteBE32(payload, piece);
    WriteBE32(payload + 4, begin);
    WriteBE32(payload + 8, length);
    return bytes;
}

}  // namespace

WireKeepAliveBytes EncodeKeepAlive() {
    // A keep-alive is a zero length with no id byte.
    return {0, 0, 0, 0};
}

WireStateBytes EncodeState(WireMessageId id) {
    // Only ids 0 to 3, have all and have none are allowed here, because they carry no payload. The
    // assert checks this only in debug builds.
    assert(static_cast<uint8_t>(id) <= static_cast<uint8_t>(WireMessageId::kNotInterested) ||
           id == WireMessageId::kHaveAll || id == WireMessageId::kHaveNone);
    WireStateBytes bytes;
    PutHeader(bytes.data(), 0, id);
    return bytes;
}

WireHaveBytes EncodeHave(uint32_t piece) {
    return EncodePieceMessage(WireMessageId::kHave, piece);
}

WireHaveBytes EncodePieceMessage(WireMessageId id, uint32_t piece) {
    WireHaveBytes bytes;
    WriteBE32(PutHeader(bytes.data(), 4, id), piece);
    return bytes;
}

std::vector<uint8_t> EncodeBitfield(const Bitfield& pieces) {
    const std::vector<uint8_t> wire = BitfieldToWire(pieces);
    // Five bytes of prefix and id go before the wire form of the bitfield.
    std::vector<uint8_t> bytes(5 + wire.size());
    PutHeader(bytes.data(), static_cast<uint32_t>(wire.size()), WireMessageId::kBitfield);
    std::copy(wire.begin(), wire.end(), bytes.begin() + 5);
    return bytes;
}

std::vector<uint8_t> EncodeExtended(uint8_t extension_id, std::span<const uint8_t> payload) {
    // The six leading bytes are the prefix, the id and the extension id. The announced length
    // counts the extension id together with the payload.
    std::vector<uint8_t> bytes(6 + payload.size());
    PutHeader(bytes.data(), static_cast<uint32_t>(1 + payload.size()), WireMessageId::kExtended);
    bytes[5] = extension_id;
    std::copy(payload.begin(), payload.end(), bytes.begin() + 6);
    return bytes;
}

WireRequestBytes EncodeRequest(uint32_t piece, uint32_t begin, uint32_t length) {
    return EncodeBlockMessage(WireMessageId::kRequest, piece, begin, length);
}

WireRequestBytes EncodeCancel(uint32_t piece, uint32_t begin, uint32_t length) {
    return EncodeBlockMessage(WireMessageId::kCancel, piece, begin, length);
}

WireRequestBytes EncodeReject(uint32_t piece, uint32_t begin, uint32_t length) {
    return EncodeBlockMessage(WireMessageId::kReject, piece, begin, length);
}

WirePieceHeaderBytes EncodePieceHeader(uint32_t piece, uint32_t begin, uint32_t block_length) {
    WirePieceHeaderBytes bytes;
    // The prefix announces the whole message, but only 13 bytes are written here. A block of
    // 16,384 bytes gives a prefix of 16,393, and the block's own buffer supplies the rest in the
    // send queue.
    uint8_t* payload = PutHeader(bytes.data(), 8 + block_length, WireMessageId::kPiece);
    WriteBE32(payload, piece);
    WriteBE32(payload + 4, begin);
    return bytes;
}

}  // namespace kv
