// The receiving half of the peer wire protocol: an incremental decoder of the handshake and of
// the length-prefixed messages that follow it.
//
// WireCodec is a state machine over the bytes a peer sends. It does no I/O, knows nothing of
// sockets, torrents or records, and holds at most one message: its buffer is bounded by the
// largest legal message (WireMaxMessageLength), because every length is checked against its id
// before a byte of the payload is taken. One codec belongs to one connection and is used on
// the network thread only.
//
// The contract with the connection that owns it:
//
//   Step(input) offers the bytes at the head of the receive queue (any amount, one buffer at
//   a time is fine) and answers with an event and the number of bytes it took. The caller
//   removes exactly `consumed` bytes from its queue, acts on the event, and calls Step again
//   with whatever is left, until the event is kNeedMore (every offered byte was taken; call
//   again when more arrive) or the connection ends. Feeding the same bytes in any split gives
//   the same events.
//
//   kHandshake (a connection we opened): the 68-byte reply arrived and began with the protocol
//     header. Handshake() holds it; CheckOutgoingHandshake decides the rest.
//   kInfoHash (an accepted connection): the first 48 bytes arrived and began with the protocol
//     header. Look up the running torrent of Handshake().info_hash; when it exists and may take
//     the connection, send our handshake and call AcceptTorrent with its geometry before the
//     next Step. Otherwise log kLogNoSuchTorrent (or nothing, for a full torrent) and drop.
//   kPeerId (an accepted connection): the remote peer id arrived in Handshake().peer_id; the
//     handshake is complete once the caller has found or added the record.
//   kMessage: Message() holds one message (a keep-alive has id kKeepAlive). Its length has
//     been checked against its id; a have's index is below the piece count; a request lies
//     inside its piece and asks for 1 to 16,384 bytes; a bitfield has the torrent's size, is
//     in memory order and has its spare bits cleared; a piece's block is 0 to 16,384 bytes,
//     owned by the message, so it can be moved to the disk writer without another copy. A
//     piece's, cancel's or reject's position is not checked: data, cancels or rejects nobody
//     asked for are the session's to discard; nor is a suggest's or allowed fast's piece. An
//     extension message (only from a peer that offered them) has its extension id and at most
//     kMaxExtensionPayload bytes of payload, unchecked. The message stays valid until the next
//     Step.
//
// The fast extension's messages (suggest, have all, have none, reject, allowed fast) are
// decoded only once the peer's handshake offered the extension (Fast()); from any other peer
// their ids are unknown, as they always were.
//   kViolation: the peer broke the protocol. Violation() says how and WireViolationLogText the
//     line to log before closing; every later Step answers kViolation again and takes nothing.
//
// An accepted connection first decides whether it talks to a peer at all: see
// ClassifyIncomingBytes in wire_handshake.h, which looks at the queue without taking bytes.
// The sending half is wire_message.h (the bytes of each message) and send_hold.h (how long
// they may wait in the send queue).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bencode/torrent_size_limit.h"
#include "engine/bitfield.h"
#include "engine/block_geometry.h"
#include "peer/wire_handshake.h"
#include "peer/wire_message.h"

namespace kv {

enum class WireEvent : uint8_t {
    kNeedMore,
    kHandshake,
    kInfoHash,
    kPeerId,
    kMessage,
    kViolation,
};

struct WireStep {
    WireEvent event = WireEvent::kNeedMore;
    size_t consumed = 0;  // bytes of the offered input that were taken
};

enum class WireViolation : uint8_t {
    kNone,
    kInvalidHeader,      // the reply to our handshake does not begin with the protocol header
    kBadHeader,          // an accepted connection does not begin with the protocol header
    kMessageTooLong,     // announced length above WireMaxMessageLength
    kUnknownId,          // an id this program does not speak
    kWrongLength,        // a length that breaks its id's rule
    kHaveOutOfRange,     // have: piece index at or above the piece count
    kRequestOutOfRange,  // request: no such piece, empty, too long or past the piece's end
};

// The line logged when a connection is closed for `violation` (kLogBadPacket for every
// violation after the handshake).
std::string_view WireViolationLogText(WireViolation violation);

// Also the line for a message the session refuses (a request for a piece we lack, or for a
// piece other than the one offered while super-seeding).
inline constexpr std::string_view kLogBadPacket = "Disconnect: Bad packet";

// One decoded message. Fields a message does not carry are zero or empty.
struct WireMessage {
    WireMessageId id = WireMessageId::kKeepAlive;
    uint32_t piece = 0;             // have, request, piece, cancel, reject, suggest, allowed fast
    uint32_t begin = 0;             // request, piece, cancel, reject
    uint32_t length = 0;            // request, cancel, reject: the length asked; piece: the block's
    Bitfield bitfield;              // bitfield: the peer's pieces
    std::vector<uint8_t> block;     // piece: the block's bytes
    uint8_t extension = 0;          // extended: the extension id (0: the extended handshake)
    std::vector<uint8_t> extended;  // extended: the payload after the extension id
};

// The most pieces a torrent can have: its metadata, at most kMaxTorrentFileSize bytes, holds
// 20 bytes for each. Bounds what a peer may announce before we know the real count.
inline constexpr uint32_t kMaxUnknownPieces = static_cast<uint32_t>(kMaxTorrentFileSize / 20);
inline constexpr uint32_t kMaxUnknownBitfieldBytes = WireBitfieldBytes(kMaxUnknownPieces);

class WireCodec {
  public:
    // A connection we opened: expects the 68-byte handshake reply, then messages of this
    // torrent.
    static WireCodec Outgoing(const BlockGeometry& geometry);
    // A connection we accepted: expects the header and info hash, waits for AcceptTorrent,
    // then expects the peer id and messages.
    static WireCodec Incoming();

    [[nodiscard]] WireStep Step(std::span<const uint8_t> input);

    // After kInfoHash: the torrent the connection joined.
    void AcceptTorrent(const BlockGeometry& geometry);

    // The torrent's pieces are not known yet (a torrent from a magnet link before its
    // metadata): a bitfield of up to kMaxUnknownBitfieldBytes is handed out raw (its wire
    // bytes in Message().block, Message().bitfield empty), a have of any index below
    // kMaxUnknownPieces is handed out, and a request, which we cannot serve, is a violation.
    // SetGeometry, once the pieces are known, ends this; call it between messages.
    void SetPiecesUnknown() { pieces_unknown_ = true; }
    void SetGeometry(const BlockGeometry& geometry);
    bool PiecesUnknown() const { return pieces_unknown_; }

    const WireHandshake& Handshake() const { return handshake_; }
    WireMessage& Message() { return message_; }
    const WireMessage& Message() const { return message_; }
    WireViolation Violation() const { return violation_; }
    // The peer's handshake set the extension bit: extension messages (id 20, up to
    // kMaxExtendedMessageLength) are taken from it; from any other peer they are unknown ids.
    bool PeerOffersExtensions() const { return peer_extensions_; }
    // The peer's handshake offered the fast extension (known once the handshake, or an
    // accepted connection's first 48 bytes, arrived).
    bool Fast() const { return fast_; }
    // After the handshake: no byte of the next message (its length included) is taken yet.
    bool BetweenMessages() const { return stage_ == Stage::kLength && filled_ == 0; }

  private:
    enum class Stage : uint8_t {
        kHandshake,       // outgoing: 68 bytes
        kIncomingHeader,  // incoming: header, reserved bytes and info hash (48)
        kAwaitTorrent,    // incoming: AcceptTorrent not called yet
        kPeerId,          // incoming: 20 bytes
        kLength,          // 4 bytes
        kId,              // 1 byte
        kFields,          // the fixed fields of have, request, cancel and piece
        kBitfield,        // the bitfield's bytes, into payload_
        kBlock,           // a piece's block, into message_.block
        kExtended,        // an extension message's id and payload, into message_.extended
        kStopped,         // after a violation
    };

    explicit WireCodec(Stage first);

    // Runs when the current stage has all its bytes. Returns the event it produced, or
    // kNeedMore when it only moved on to the next stage.
    WireEvent Advance();
    void Expect(Stage stage, uint32_t bytes);
    void ExpectLength() { Expect(Stage::kLength, 4); }
    WireEvent Stop(WireViolation violation);
    WireEvent MessageReady();
    WireEvent StartMessage(uint8_t id);
    WireEvent FinishFields();
    // The longest message length accepted before the id is known.
    uint64_t MaxLength() const;

    Stage stage_;
    uint32_t want_ = 0;    // bytes the current stage needs
    uint32_t filled_ = 0;  // bytes of it taken so far
    uint32_t message_length_ = 0;
    BlockGeometry geometry_;
    WireViolation violation_ = WireViolation::kNone;
    bool peer_extensions_ = false;
    bool fast_ = false;
    bool pieces_unknown_ = false;
    std::array<uint8_t, kHandshakeSize> head_{};  // fixed-size stages collect here
    std::vector<uint8_t> payload_;                // a bitfield's wire bytes
    WireHandshake handshake_;
    WireMessage message_;
};

}  // namespace kv
