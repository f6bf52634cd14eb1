/*
 * Decodes a peer's byte stream into handshake events and messages as an incremental state machine.
 * Step copies input into the buffer of the current stage until want_ bytes are filled, and then
 * Advance acts on that stage, usually choosing the next stage and its byte count through Expect.
 * After the handshake, each message passes through length, id, fields and payload stages. Any
 * violation moves the codec to kStopped for good and keeps the reason in violation_. An incoming
 * codec pauses at kAwaitTorrent after the info hash until the caller calls AcceptTorrent.
 */
#include "peer/wire_codec.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>

#include "peer/extension_protocol.h"

namespace kv {
namespace {

// The exact length N a message of this id must have, or nullopt for a piece message (whose
// length varies) and for ids we do not speak.
std::optional<uint64_t> FixedLength(uint8_t id, uint32_t piece_count) {
    // Lengths count the id byte: have is the id plus a 4-byte index (5), and request is the id
    // plus three 4-byte fields (13).
    switch (static_cast<WireMessageId>(id)) {
        case WireMessageId::kChoke:
        case WireMessageId::kUnchoke:
        case WireMessageId::kInterested:
        case WireMessageId::kNotInterested:
        case WireMessageId::kHaveAll:
        case WireMessageId::kHaveNone:
            return 1;
        case WireMessageId::kHave:
        case WireMessageId::kSuggest:
        case WireMessageId::kAllowedFast:
            return 5;
        case WireMessageId::kBitfield:
            // The id byte plus the torrent's bitfield size; a bitfield of any other size is
            // refused.
            return 1 + uint64_t{WireBitfieldBytes(piece_count)};
        case WireMessageId::kRequest:
        case WireMessageId::kCancel:
        case WireMessageId::kReject:
            return 13;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string_view WireViolationLogText(WireViolation violation) {
    switch (violation) {
        case WireViolation::kNone:
            return {};
        case WireViolation::kInvalidHeader:
            return kLogInvalidHeader;
        case WireViolation::kBadHeader:
            return kLogBadHeader;
        // Every violation other than the two header ones logs as a bad packet.
        default:
            return kLogBadPacket;
    }
}

WireCodec::WireCodec(Stage first) : stage_(first) {
    // An outgoing codec reads the whole handshake at once; an incoming one reads only up to the
    // info hash, because the peer id is read after the torrent is named.
    Expect(first, first == Stage::kHandshake ? kHandshakeSize : kHandshakePeerIdOffset);
}

WireCodec WireCodec::Outgoing(const BlockGeometry& geometry) {
    WireCodec codec(Stage::kHandshake);
    // An outgoing codec knows its torrent up front, so its geometry is set before any byte
    // arrives.
    codec.geometry_ = geometry;
    return codec;
}

WireCodec WireCodec::Incoming() {
    // An incoming codec has no geometry yet; AcceptTorrent supplies it.
    return WireCodec(Stage::kIncomingHeader);
}

void WireCodec::AcceptTorrent(const BlockGeometry& geometry) {
    // Called once, after Step returned kInfoHash; without asserts, a call in any other stage is
    // ignored.
    assert(stage_ == Stage::kAwaitTorrent);
    if (stage_ != Stage::kAwaitTorrent) return;
    geometry_ = geometry;
    Expect(Stage::kPeerId, sizeof(PeerId));
}

void WireCodec::SetGeometry(const BlockGeometry& geometry) {
    geometry_ = geometry;
    // Clearing pieces_unknown_ makes later bitfield and have checks use the real piece count.
    pieces_unknown_ = false;
}

void WireCodec::Expect(Stage stage, uint32_t bytes) {
    stage_ = stage;
    // filled_ restarts at 0, so each stage collects its bytes from the start of its buffer.
    want_ = bytes;
    filled_ = 0;
}

uint64_t WireCodec::MaxLength() const {
    // Before the id is known, the bound is the largest of the allowed kinds; with extensions on,
    // an extended message up to kMaxExtendedMessageLength passes here, and StartMessage then
    // checks the id's own limit.
    uint64_t bound = WireMaxMessageLength(geometry_.piece_count);
    if (peer_extensions_) bound = std::max<uint64_t>(bound, kMaxExtendedMessageLength);
    if (pieces_unknown_) bound = std::max<uint64_t>(bound, 1 + uint64_t{kMaxUnknownBitfieldBytes});
    return bound;
}

WireStep WireCodec::Step(std::span<const uint8_t> input) {
    size_t used = 0;
    for (;;) {
        // A stopped codec takes nothing more and keeps reporting the violation.
        if (stage_ == Stage::kStopped) return {WireEvent::kViolation, used};
        // Nothing may be taken until the caller has named the torrent.
        assert(stage_ != Stage::kAwaitTorrent);
        if (stage_ == Stage::kAwaitTorrent) return {WireEvent::kNeedMore, used};

        // Takes only what the stage still lacks, so the bytes of the next message stay in input
        // for the next loop pass.
        const size_t take = std::min<size_t>(want_ - filled_, input.size() - used);
        if (take > 0) {
            const uint8_t* from = input.data() + used;
            // Variable payloads grow their own vectors; fixed stages (headers, length, id, fields)
            // go into head_ at offset filled_.
            if (stage_ == Stage::kBitfield) {
                payload_.insert(payload_.end(), from, from + take);
            } else if (stage_ == Stage::kBlock) {
                message_.block.insert(message_.block.end(), from, from + take);
            } else if (stage_ == Stage::kExtended) {
                message_.extended.insert(message_.extended.end(), from, from + take);
            } else {
                std::memcpy(head_.data() + filled_, from, take);
            }
            used += take;
            filled_ += static_cast<uint32_t>(take);
        }
        if (filled_ < want_) return {WireEvent::kNeedMore, used};
        const WireEvent event = Advance();
        // A handshake, message or violation event returns at once with the bytes used so far, and
        // the rest of input is left for a later call.
        if (event != WireEvent::kNeedMore) return {event, used};
    }
}

WireEvent WireCodec::Stop(WireViolation violation) {
    // No path moves stage_ away from kStopped once it is set.
    stage_ = Stage::kStopped;
    violation_ = violation;
    return WireEvent::kViolation;
}

WireEvent WireCodec::MessageReady() {
    // Arms the length stage for the next message; message_ keeps this message until the next Step
    // starts another.
    ExpectLength();
    return WireEvent::kMessage;
}

WireEvent WireCodec::Advance() {
    const uint8_t* h = head_.data();
    switch (stage_) {
        case Stage::kHandshake:
        case Stage::kIncomingHeader: {
            const bool outgoing = stage_ == Stage::kHandshake;
            const auto& header = WireHandshakeHeader();
            // Mismatches on outgoing and incoming connections get different violations, which log
            // with different text.
            if (!std::equal(header.begin(), header.end(), h)) {
                return Stop(outgoing ? WireViolation::kInvalidHeader : WireViolation::kBadHeader);
            }
            std::memcpy(handshake_.reserved.data(), h + kHandshakeHeaderSize, 8);
            std::memcpy(handshake_.info_hash.data(), h + kHandshakeInfoHashOffset, 20);
            // The peer's extension and fast bits decide which ids StartMessage accepts later.
            peer_extensions_ = HandshakeOffersExtensions(handshake_.reserved);
            fast_ = WireHandshakeOffersFast(handshake_);
            if (!outgoing) {
                // Stops before the peer id so the caller can look up the torrent by its info hash
                // first; Step takes nothing more until AcceptTorrent.
                stage_ = Stage::kAwaitTorrent;
                return WireEvent::kInfoHash;
            }
            std::memcpy(handshake_.peer_id.data(), h + kHandshakePeerIdOffset, 20);
            ExpectLength();
            return WireEvent::kHandshake;
        }
        case Stage::kPeerId:
            std::memcpy(handshake_.peer_id.data(), h, 20);
            ExpectLength();
            return WireEvent::kPeerId;
        case Stage::kLength:
            message_length_ = ReadBE32(h);
            // A zero length is a keep-alive: it yields an empty WireMessage, and no id byte is
            // read.
            if (message_length_ == 0) {
                message_ = WireMessage{};
                return MessageReady();
            }
            // Refused before anything of it is buffered, so a peer cannot make us hold more
            // than the largest message this torrent can have.
            // Each id's own rule is checked with the id; this bound only keeps the buffer small.
            if (message_length_ > MaxLength()) {
                return Stop(WireViolation::kMessageTooLong);
            }
            Expect(Stage::kId, 1);
            return WireEvent::kNeedMore;
        case Stage::kId:
            return StartMessage(h[0]);
        case Stage::kFields:
            return FinishFields();
        case Stage::kBitfield: {
            // While the piece count is unknown, the raw bytes are handed over in message_.block,
            // unchecked against any piece count.
            if (pieces_unknown_) {
                message_.block = std::move(payload_);
                // Clearing after the move leaves payload_ surely empty for the next bitfield.
                payload_.clear();
                return MessageReady();
            }
            // The length was checked against the piece count, so the conversion fits; it
            // clears the bits a peer set past the last piece.
            std::optional<Bitfield> bits = BitfieldFromWire(payload_, geometry_.piece_count);
            if (!bits) return Stop(WireViolation::kWrongLength);
            message_.bitfield = std::move(*bits);
            payload_.clear();
            return MessageReady();
        }
        case Stage::kBlock:
            return MessageReady();
        case Stage::kExtended:
            // The first byte is the extension id and the rest is its payload; StartMessage made
            // sure that at least one byte is present.
            message_.extension = message_.extended.front();
            message_.extended.erase(message_.extended.begin());
            return MessageReady();
        case Stage::kAwaitTorrent:
        case Stage::kStopped:
            break;
    }
    return WireEvent::kNeedMore;
}

WireEvent WireCodec::StartMessage(uint8_t id) {
    const uint32_t n = message_length_;
    // Extended and fast ids count only when the handshake offered them; otherwise any id past
    // kWireLastId is unknown.
    const bool extended = peer_extensions_ && id == static_cast<uint8_t>(WireMessageId::kExtended);
    const bool fast_id = fast_ && id >= kWireFirstFastId && id <= kWireLastFastId;
    if (id > kWireLastId && !extended && !fast_id) return Stop(WireViolation::kUnknownId);
    message_.id = static_cast<WireMessageId>(id);
    // Every field is reset so nothing from the previous message carries into this one.
    message_.piece = message_.begin = message_.length = 0;
    message_.bitfield = Bitfield();
    message_.block.clear();
    message_.extension = 0;
    message_.extended.clear();

    if (extended) {
        // n counts the id byte, so n - 1 bytes follow: the extension id and its payload.
        if (n < 2) return Stop(WireViolation::kWrongLength);  // the extension id is missing
        message_.extended.reserve(n - 1);
        Expect(Stage::kExtended, n - 1);
        return WireEvent::kNeedMore;
    }
    if (pieces_unknown_ && message_.id == WireMessageId::kBitfield) {
        // A bitfield of unknown size is bounded by kMaxUnknownBitfieldBytes instead of the
        // torrent's piece count.
        if (n - 1 > kMaxUnknownBitfieldBytes) return Stop(WireViolation::kMessageTooLong);
        payload_.clear();
        Expect(Stage::kBitfield, n - 1);
        return WireEvent::kNeedMore;
    }
    // Only extension messages may be longer than the torrent's largest message.
    if (n > WireMaxMessageLength(geometry_.piece_count)) {
        return Stop(WireViolation::kMessageTooLong);
    }

    if (message_.id == WireMessageId::kPiece) {
        // A piece message is the id, the index and begin (9 bytes) plus its block; a 16384-byte
        // block gives n = 16393.
        if (n < 9 || n > kMaxPieceMessageLength) return Stop(WireViolation::kWrongLength);
        Expect(Stage::kFields, 8);
        return WireEvent::kNeedMore;
    }
    // Comparing the optional with n also refuses ids that have no fixed length, since nullopt
    // never equals a number.
    if (FixedLength(id, geometry_.piece_count) != n) return Stop(WireViolation::kWrongLength);
    switch (message_.id) {
        case WireMessageId::kHave:
        case WireMessageId::kSuggest:
        case WireMessageId::kAllowedFast:
            Expect(Stage::kFields, 4);
            break;
        case WireMessageId::kRequest:
        case WireMessageId::kCancel:
        case WireMessageId::kReject:
            Expect(Stage::kFields, 12);
            break;
        case WireMessageId::kBitfield:
            payload_.clear();
            payload_.reserve(n - 1);
            Expect(Stage::kBitfield, n - 1);
            break;
        default:
            return MessageReady();  // choke, unchoke, interest, have all, have none
    }
    return WireEvent::kNeedMore;
}

WireEvent WireCodec::FinishFields() {
    const uint8_t* h = head_.data();
    // Every fields stage starts with a 32-bit piece index.
    message_.piece = ReadBE32(h);
    switch (message_.id) {
        case WireMessageId::kHave:
            // Example: with 100 pieces, indexes 0 to 99 pass; before the count is known, anything
            // under kMaxUnknownPieces passes.
            if (message_.piece >= (pieces_unknown_ ? kMaxUnknownPieces : geometry_.piece_count)) {
                return Stop(WireViolation::kHaveOutOfRange);
            }
            return MessageReady();
        case WireMessageId::kSuggest:
        case WireMessageId::kAllowedFast:
            // Advice, not a claim: the session ignores pieces the torrent does not have.
            return MessageReady();
        case WireMessageId::kRequest:
        case WireMessageId::kCancel:
        case WireMessageId::kReject: {
            message_.begin = ReadBE32(h + 4);
            message_.length = ReadBE32(h + 8);
            // Cancel and reject are passed on unchecked; only requests are bounded.
            if (message_.id != WireMessageId::kRequest) return MessageReady();
            const PieceIndex piece(message_.piece);
            const uint32_t piece_size = geometry_.PieceSize(piece);  // 0 for no such piece
            // Example: in a 32768-byte piece, begin 32000 with length 1000 ends at 33000 and is
            // refused; the 64-bit sum keeps begin plus length from wrapping.
            if (message_.piece >= geometry_.piece_count || message_.length == 0 ||
                message_.length > kMaxBlockLength || message_.begin >= piece_size ||
                uint64_t{message_.begin} + message_.length > piece_size) {
                return Stop(WireViolation::kRequestOutOfRange);
            }
            return MessageReady();
        }
        case WireMessageId::kPiece:
            message_.begin = ReadBE32(h + 4);
            // The block is whatever follows the 9 header bytes; a length of 16393 gives a
            // 16384-byte block.
            message_.length = message_length_ - 9;
            message_.block.reserve(message_.length);
            Expect(Stage::kBlock, message_.length);
            return WireEvent::kNeedMore;
        default:
            break;
    }
    return Stop(WireViolation::kWrongLength);  // unreachable: only the ids above have fields
}

}  // namespace kv
