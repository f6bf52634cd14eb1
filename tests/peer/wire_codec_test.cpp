#include "peer/wire_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "peer/extension_protocol.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// Eleven pieces of 32 KiB, the last one 5,000 bytes: a bitfield has two bytes and five spare
// bits, and the last piece is shorter than a block.
constexpr BlockGeometry kGeometry{32768, 11, 10 * 32768 + 5000};

template <typename Container>
void Append(Bytes& out, const Container& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A message as a peer might send it: the length N, then the given bytes (which need not be
// all N of them: the codec must refuse a bad length before it reads the payload).
Bytes Msg(uint32_t n, std::initializer_list<uint8_t> bytes) {
    Bytes out(4);
    WriteBE32(out.data(), n);
    out.insert(out.end(), bytes);
    return out;
}

Bytes Be32(uint32_t value) {
    Bytes out(4);
    WriteBE32(out.data(), value);
    return out;
}

Bytes Request(uint32_t piece, uint32_t begin, uint32_t length) {
    const WireRequestBytes bytes = EncodeRequest(piece, begin, length);
    return Bytes(bytes.begin(), bytes.end());
}

// A handshake reply; by default from a peer that does not speak the extension protocol.
Bytes Reply(bool extensions = false) {
    InfoHash hash;
    hash.fill(0x11);
    PeerId id;
    id.fill('p');
    WireHandshakeBytes bytes = EncodeHandshake(hash, id);
    if (!extensions) bytes[25] = 0;
    return Bytes(bytes.begin(), bytes.end());
}

// Everything one event carried, in a form that compares whole.
struct Outcome {
    WireEvent event = WireEvent::kNeedMore;
    WireMessageId id = WireMessageId::kKeepAlive;
    uint32_t piece = 0;
    uint32_t begin = 0;
    uint32_t length = 0;
    uint32_t bit_count = 0;
    Bytes bits;  // memory order
    Bytes block;
    WireViolation violation = WireViolation::kNone;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome MessageOutcome(WireMessageId id, uint32_t piece = 0, uint32_t begin = 0,
                       uint32_t length = 0) {
    Outcome o;
    o.event = WireEvent::kMessage;
    o.id = id;
    o.piece = piece;
    o.begin = begin;
    o.length = length;
    return o;
}

// Feeds `input` in pieces of `chunk` bytes, as a receive queue of such buffers would, and
// records every event. Checks the hand-over contract on every step. An accepted connection
// joins a torrent of `geometry` when its info hash arrives.
std::vector<Outcome> Decode(WireCodec& codec, const Bytes& input, size_t chunk,
                            const BlockGeometry& geometry = kGeometry) {
    std::vector<Outcome> outcomes;
    size_t at = 0;
    while (at < input.size()) {
        const size_t offered = std::min(chunk, input.size() - at);
        // A copy of exactly the offered bytes, so that a read past them is caught by ASan.
        const Bytes buffer(input.begin() + at, input.begin() + at + offered);
        const WireStep step = codec.Step(buffer);
        EXPECT_LE(step.consumed, offered);
        at += step.consumed;
        if (step.event == WireEvent::kNeedMore) {
            EXPECT_EQ(step.consumed, offered);
            continue;
        }
        Outcome o;
        o.event = step.event;
        if (step.event == WireEvent::kInfoHash) codec.AcceptTorrent(geometry);
        if (step.event == WireEvent::kMessage) {
            WireMessage& m = codec.Message();
            o.id = m.id;
            o.piece = m.piece;
            o.begin = m.begin;
            o.length = m.length;
            o.bit_count = m.bitfield.size();
            o.bits.assign(m.bitfield.Bytes().begin(), m.bitfield.Bytes().end());
            o.block = std::move(m.block);  // taken as the disk writer would take it
        }
        if (step.event == WireEvent::kViolation) {
            o.violation = codec.Violation();
            outcomes.push_back(o);
            const WireStep again = codec.Step(buffer);
            EXPECT_EQ(again.event, WireEvent::kViolation);
            EXPECT_EQ(again.consumed, 0u);
            break;
        }
        outcomes.push_back(o);
    }
    return outcomes;
}

// Every message this program sends, after the handshake reply, with what it must decode to.
struct Stream {
    Bytes bytes;
    std::vector<Outcome> expected;
};

Stream EveryMessage() {
    Stream s;
    Append(s.bytes, Reply());
    Outcome handshake;
    handshake.event = WireEvent::kHandshake;
    s.expected.push_back(handshake);

    Append(s.bytes, EncodeKeepAlive());
    s.expected.push_back(MessageOutcome(WireMessageId::kKeepAlive));
    for (WireMessageId id : {WireMessageId::kChoke, WireMessageId::kUnchoke,
                             WireMessageId::kInterested, WireMessageId::kNotInterested}) {
        Append(s.bytes, EncodeState(id));
        s.expected.push_back(MessageOutcome(id));
    }
    Append(s.bytes, EncodeHave(10));
    s.expected.push_back(MessageOutcome(WireMessageId::kHave, 10));

    Bitfield pieces(kGeometry.piece_count);
    for (uint32_t i : {0u, 3u, 8u, 10u})
        pieces.Set(i);
    Append(s.bytes, EncodeBitfield(pieces));
    Outcome bitfield = MessageOutcome(WireMessageId::kBitfield);
    bitfield.bit_count = 11;
    bitfield.bits = {0x09, 0x05};
    s.expected.push_back(bitfield);

    const BlockRequest last = kGeometry.Request(PieceIndex(10), BlockIndex(0));
    Append(s.bytes, EncodeRequest(last));
    s.expected.push_back(MessageOutcome(WireMessageId::kRequest, 10, 0, 5000));

    Bytes block(kBlockSize);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 1);
    Append(s.bytes, EncodePieceHeader(3, 16384, kBlockSize));
    Append(s.bytes, block);
    Outcome piece = MessageOutcome(WireMessageId::kPiece, 3, 16384, kBlockSize);
    piece.block = block;
    s.expected.push_back(piece);

    Append(s.bytes, EncodeCancel(kGeometry.Request(PieceIndex(1), BlockIndex(1))));
    s.expected.push_back(MessageOutcome(WireMessageId::kCancel, 1, 16384, 16384));

    Append(s.bytes, EncodePieceHeader(2, 0, 0));  // an empty block is still a message
    s.expected.push_back(MessageOutcome(WireMessageId::kPiece, 2, 0, 0));

    // The fast extension's, since the reply offered it. Pieces are not checked: a suggest or
    // allowed fast out of range is the session's to ignore, a reject its to match.
    for (WireMessageId id : {WireMessageId::kHaveAll, WireMessageId::kHaveNone}) {
        Append(s.bytes, EncodeState(id));
        s.expected.push_back(MessageOutcome(id));
    }
    Append(s.bytes, EncodeReject(4, 16384, 100));
    s.expected.push_back(MessageOutcome(WireMessageId::kReject, 4, 16384, 100));
    Append(s.bytes, EncodePieceMessage(WireMessageId::kAllowedFast, 7));
    s.expected.push_back(MessageOutcome(WireMessageId::kAllowedFast, 7));
    Append(s.bytes, EncodePieceMessage(WireMessageId::kSuggest, 99));
    s.expected.push_back(MessageOutcome(WireMessageId::kSuggest, 99));
    Append(s.bytes, EncodeKeepAlive());
    s.expected.push_back(MessageOutcome(WireMessageId::kKeepAlive));
    return s;
}

TEST(WireCodecTest, EveryMessageWeSendDecodesToWhatWasEncoded) {
    const Stream s = EveryMessage();
    WireCodec codec = WireCodec::Outgoing(kGeometry);
    EXPECT_EQ(Decode(codec, s.bytes, s.bytes.size()), s.expected);
}

TEST(WireCodecTest, AnySplitOfTheBytesGivesTheSameMessages) {
    const Stream s = EveryMessage();
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{13}, size_t{1500}}) {
        SCOPED_TRACE(chunk);
        WireCodec codec = WireCodec::Outgoing(kGeometry);
        EXPECT_EQ(Decode(codec, s.bytes, chunk), s.expected);
    }
}

TEST(WireCodecTest, HandshakeReplyIsHandedOutWithReservedBytesIgnored) {
    Bytes reply = Reply();
    reply[20] = 0x80;  // a peer offering an extension we do not speak
    reply[27] = 0x05;
    WireCodec codec = WireCodec::Outgoing(kGeometry);
    const WireStep step = codec.Step(reply);
    ASSERT_EQ(step.event, WireEvent::kHandshake);
    EXPECT_EQ(step.consumed, kHandshakeSize);
    EXPECT_EQ(codec.Handshake().reserved[0], 0x80);
    EXPECT_EQ(codec.Handshake().info_hash[0], 0x11);
    EXPECT_EQ(codec.Handshake().peer_id[19], 'p');
}

TEST(WireCodecTest, AcceptedConnectionHandsOutTheInfoHashBeforeThePeerId) {
    const Bytes handshake = Reply();
    WireCodec codec = WireCodec::Incoming();

    // The info hash comes out as soon as the first 48 bytes are in; the peer id is not taken
    // until the caller has named the torrent.
    WireStep step = codec.Step(handshake);
    ASSERT_EQ(step.event, WireEvent::kInfoHash);
    EXPECT_EQ(step.consumed, 48u);
    EXPECT_EQ(codec.Handshake().info_hash[0], 0x11);
    EXPECT_TRUE(codec.Fast());  // the reserved bytes came with the info hash

    // A torrent of three pieces: a have for piece 3 is out of its range.
    codec.AcceptTorrent(BlockGeometry{32768, 3, 3 * 32768});
    Bytes rest(handshake.begin() + 48, handshake.end());
    Append(rest, EncodeHave(2));
    Append(rest, EncodeHave(3));
    step = codec.Step(rest);
    ASSERT_EQ(step.event, WireEvent::kPeerId);
    EXPECT_EQ(step.consumed, 20u);
    EXPECT_EQ(codec.Handshake().peer_id[0], 'p');

    rest.erase(rest.begin(), rest.begin() + 20);
    step = codec.Step(rest);
    ASSERT_EQ(step.event, WireEvent::kMessage);
    EXPECT_EQ(codec.Message().piece, 2u);
    rest.erase(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(step.consumed));
    EXPECT_EQ(codec.Step(rest).event, WireEvent::kViolation);
    EXPECT_EQ(codec.Violation(), WireViolation::kHaveOutOfRange);
}

struct ViolationCase {
    const char* name;
    bool incoming;
    Bytes input;
    WireViolation violation;
};

Bytes AfterReply(const Bytes& message) {
    Bytes out = Reply();
    Append(out, message);
    return out;
}

// The same after a reply that does not offer the fast extension.
Bytes AfterPlainReply(const Bytes& message) {
    Bytes out = AfterReply(message);
    out[kHandshakeHeaderSize + kFastReservedByte] = 0;
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        Append(out, p);
    return out;
}

TEST(WireCodecTest, ViolationsCloseWithTheirReasonBeforeThePayloadIsRead) {
    Bytes short_name = Reply();
    short_name[0] = 18;
    Bytes wrong_name = Reply();
    wrong_name[19] = 'L';

    const Bytes r = {6};  // request id
    const ViolationCase cases[] = {
        {"protocol length 18", false, short_name, WireViolation::kInvalidHeader},
        {"protocol name differs", false, wrong_name, WireViolation::kInvalidHeader},
        {"accepted: protocol name differs", true,
         Bytes(wrong_name.begin(), wrong_name.begin() + 48), WireViolation::kBadHeader},
        // Only the length arrives: no byte of the payload is needed to refuse it.
        {"one byte above the largest message", false, AfterReply(Msg(9 + 16384 + 1, {})),
         WireViolation::kMessageTooLong},
        {"four gigabytes", false, AfterReply(Msg(0xFFFFFFFF, {})), WireViolation::kMessageTooLong},
        // Length and id arrive; the payload never does.
        {"choke with a payload", false, AfterReply(Msg(2, {0})), WireViolation::kWrongLength},
        {"not interested with a payload", false, AfterReply(Msg(5, {3})),
         WireViolation::kWrongLength},
        {"have of four bytes", false, AfterReply(Msg(4, {4})), WireViolation::kWrongLength},
        {"bitfield a byte short", false, AfterReply(Msg(2, {5})), WireViolation::kWrongLength},
        {"bitfield a byte long", false, AfterReply(Msg(4, {5})), WireViolation::kWrongLength},
        {"request of length 12", false, AfterReply(Msg(12, {6})), WireViolation::kWrongLength},
        {"cancel of length 14", false, AfterReply(Msg(14, {8})), WireViolation::kWrongLength},
        {"piece without its begin", false, AfterReply(Msg(8, {7})), WireViolation::kWrongLength},
        {"unknown id 9", false, AfterReply(Msg(1, {9})), WireViolation::kUnknownId},
        {"extension id 20", false, AfterReply(Msg(6, {20})), WireViolation::kUnknownId},
        {"id 12, below the fast ones", false, AfterReply(Msg(1, {12})), WireViolation::kUnknownId},
        {"id 18, above the fast ones", false, AfterReply(Msg(1, {18})), WireViolation::kUnknownId},
        // Without the fast bit in the reply its ids are unknown, as they always were.
        {"have all from a plain peer", false, AfterPlainReply(Msg(1, {14})),
         WireViolation::kUnknownId},
        {"reject from a plain peer", false, AfterPlainReply(Msg(13, {16})),
         WireViolation::kUnknownId},
        {"have none with a payload", false, AfterReply(Msg(2, {15})), WireViolation::kWrongLength},
        {"reject of length 12", false, AfterReply(Msg(12, {16})), WireViolation::kWrongLength},
        {"allowed fast of length 4", false, AfterReply(Msg(4, {17})), WireViolation::kWrongLength},
        // Whole messages whose fields are out of range.
        {"have past the last piece", false, AfterReply(Concat({Msg(5, {4}), Be32(11)})),
         WireViolation::kHaveOutOfRange},
        {"request past the last piece", false, AfterReply(Request(11, 0, 16384)),
         WireViolation::kRequestOutOfRange},
        {"request of nothing", false, AfterReply(Request(0, 0, 0)),
         WireViolation::kRequestOutOfRange},
        {"request of 16,385 bytes", false, AfterReply(Request(0, 0, 16385)),
         WireViolation::kRequestOutOfRange},
        {"request beginning at the end of the piece", false, AfterReply(Request(10, 5000, 1)),
         WireViolation::kRequestOutOfRange},
        {"request running past the short last piece", false, AfterReply(Request(10, 4000, 1001)),
         WireViolation::kRequestOutOfRange},
        {"request whose end wraps around", false, AfterReply(Request(0, 0xFFFFFFF0, 0x20)),
         WireViolation::kRequestOutOfRange},
    };
    for (const ViolationCase& c : cases) {
        SCOPED_TRACE(c.name);
        WireCodec codec = c.incoming ? WireCodec::Incoming() : WireCodec::Outgoing(kGeometry);
        const std::vector<Outcome> outcomes = Decode(codec, c.input, c.input.size());
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back().event, WireEvent::kViolation);
        EXPECT_EQ(outcomes.back().violation, c.violation);
        // The violation came with the last byte given: nothing further was needed.
        EXPECT_EQ(codec.Step({}).event, WireEvent::kViolation);
    }

    EXPECT_EQ(WireViolationLogText(WireViolation::kInvalidHeader), "Disconnect: Invalid header");
    EXPECT_EQ(WireViolationLogText(WireViolation::kBadHeader), "Disconnect: Bad header");
    for (WireViolation v :
         {WireViolation::kMessageTooLong, WireViolation::kUnknownId, WireViolation::kWrongLength,
          WireViolation::kHaveOutOfRange, WireViolation::kRequestOutOfRange}) {
        EXPECT_EQ(WireViolationLogText(v), "Disconnect: Bad packet");
    }
}

TEST(WireCodecTest, ViolationNeedsNoMoreBytesThanItsHeader) {
    // The oversized length is refused with exactly the four length bytes taken.
    const Bytes reply = Reply();
    WireCodec codec = WireCodec::Outgoing(kGeometry);
    ASSERT_EQ(codec.Step(reply).event, WireEvent::kHandshake);
    const Bytes huge = Msg(0x7FFFFFFF, {0, 0, 0, 0, 0, 0});
    const WireStep step = codec.Step(huge);
    EXPECT_EQ(step.event, WireEvent::kViolation);
    EXPECT_EQ(step.consumed, 4u);
}

TEST(WireCodecTest, LargestLegalMessagesPassAndTheBoundFollowsTheBitfield) {
    // 200,000 pieces: the bitfield (25,000 bytes) is the largest message, not the piece.
    const BlockGeometry big{32768, 200000, uint64_t{200000} * 32768};
    EXPECT_EQ(WireMaxMessageLength(big.piece_count), 25001u);
    EXPECT_EQ(WireMaxMessageLength(11), 9u + 16384u);

    Bitfield all(big.piece_count);
    all.SetAll();
    Bytes input = AfterReply(EncodeBitfield(all));
    Append(input, Request(199999, 16384, 16384));
    Append(input, EncodePieceHeader(0, 0, kBlockSize));
    Append(input, Bytes(kBlockSize, 0xEE));
    WireCodec codec = WireCodec::Outgoing(big);
    std::vector<Outcome> outcomes = Decode(codec, input, 1000, big);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[1].bit_count, big.piece_count);
    EXPECT_EQ(outcomes[2], MessageOutcome(WireMessageId::kRequest, 199999, 16384, 16384));
    EXPECT_EQ(outcomes[3].block.size(), kBlockSize);

    // Within the bitfield's bound a piece message still may not carry more than a block.
    codec = WireCodec::Outgoing(big);
    outcomes = Decode(codec, AfterReply(Msg(9 + 16385, {7})), 1000, big);
    EXPECT_EQ(outcomes.back().violation, WireViolation::kWrongLength);
    codec = WireCodec::Outgoing(big);
    outcomes = Decode(codec, AfterReply(Msg(25002, {})), 1000, big);
    EXPECT_EQ(outcomes.back().violation, WireViolation::kMessageTooLong);
}

TEST(WireCodecTest, ExtensionMessagesComeOnlyFromAPeerThatOfferedThemAndAreBounded) {
    // From a peer with the bit: the id, the extension id and up to 64 KiB, far above the
    // torrent's own largest message.
    Bytes input = Reply(true);
    Append(input, EncodeExtended(3, Bytes(kMaxExtensionPayload, 0x5A)));
    Append(input, EncodeExtended(0, Bytes{'d', 'e'}));
    WireCodec codec = WireCodec::Outgoing(kGeometry);
    std::vector<Outcome> outcomes = Decode(codec, input, 1000);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(codec.PeerOffersExtensions());
    EXPECT_EQ(codec.Message().extension, 0);
    EXPECT_EQ(codec.Message().extended, (Bytes{'d', 'e'}));

    struct Case {
        const char* name;
        Bytes input;
        WireViolation violation;
    };
    Bytes with_bit = Reply(true);
    const Case cases[] = {
        {"one byte above 64 KiB", Concat({with_bit, Msg(kMaxExtendedMessageLength + 1, {20})}),
         WireViolation::kMessageTooLong},
        {"no extension id", Concat({with_bit, Msg(1, {20})}), WireViolation::kWrongLength},
        // The larger bound is the extension messages' alone.
        {"a piece message of 64 KiB", Concat({with_bit, Msg(kMaxExtendedMessageLength, {7})}),
         WireViolation::kMessageTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codec = WireCodec::Outgoing(kGeometry);
        outcomes = Decode(codec, c.input, c.input.size());
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back().violation, c.violation);
    }
}

TEST(WireCodecTest, SpareBitsOfABitfieldAreCleared) {
    // Every wire bit set, including the five past piece 10.
    WireCodec codec = WireCodec::Outgoing(kGeometry);
    const std::vector<Outcome> outcomes = Decode(codec, AfterReply(Msg(3, {5, 0xFF, 0xFF})), 64);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].bits, (Bytes{0xFF, 0x07}));
    Bitfield bits(kGeometry.piece_count);
    ASSERT_TRUE(bits.LoadBytes(outcomes[1].bits));
    EXPECT_EQ(bits.Count(), 11u);
}

TEST(WireCodecTest, BlockHandedOutIsNotTouchedByTheNextMessage) {
    Bytes input = Reply();
    Append(input, EncodePieceHeader(0, 0, 3));
    Append(input, Bytes{1, 2, 3});
    Append(input, EncodePieceHeader(1, 0, 2));
    Append(input, Bytes{4, 5});
    WireCodec codec = WireCodec::Outgoing(kGeometry);
    ASSERT_EQ(codec.Step(input).event, WireEvent::kHandshake);
    std::span<const uint8_t> rest(input.begin() + kHandshakeSize, input.end());

    WireStep step = codec.Step(rest);
    ASSERT_EQ(step.event, WireEvent::kMessage);
    const std::vector<uint8_t> first = std::move(codec.Message().block);
    step = codec.Step(rest.subspan(step.consumed));
    ASSERT_EQ(step.event, WireEvent::kMessage);
    EXPECT_EQ(first, (Bytes{1, 2, 3}));
    EXPECT_EQ(codec.Message().block, (Bytes{4, 5}));
    EXPECT_EQ(codec.Message().piece, 1u);
}

TEST(WireCodecTest, EncodersWriteBigEndianLengthsAndFields) {
    const WireHaveBytes have = EncodeHave(0x01020304);
    EXPECT_EQ(Bytes(have.begin(), have.end()), (Bytes{0, 0, 0, 5, 4, 1, 2, 3, 4}));
    const WirePieceHeaderBytes header = EncodePieceHeader(7, 0x4000, 16384);
    EXPECT_EQ(Bytes(header.begin(), header.end()),
              (Bytes{0, 0, 0x40, 0x09, 7, 0, 0, 0, 7, 0, 0, 0x40, 0}));
    const WireRequestBytes cancel = EncodeCancel(1, 2, 3);
    EXPECT_EQ(Bytes(cancel.begin(), cancel.end()),
              (Bytes{0, 0, 0, 13, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}));
    const WireStateBytes unchoke = EncodeState(WireMessageId::kUnchoke);
    EXPECT_EQ(Bytes(unchoke.begin(), unchoke.end()), (Bytes{0, 0, 0, 1, 1}));
    Bitfield bits(9);
    bits.Set(0);
    bits.Set(8);
    EXPECT_EQ(EncodeBitfield(bits), (Bytes{0, 0, 0, 3, 5, 0x80, 0x80}));
}

}  // namespace
}  // namespace kv
