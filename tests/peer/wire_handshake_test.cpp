/*
 * Tests the handshake layer without a socket: the bytes EncodeHandshake writes, the verdict
 * CheckOutgoingHandshake gives on a reply's info hash and peer id, and how ClassifyIncomingBytes
 * sorts the first bytes of an accepted connection into HTTP, a peer or a wait for more.
 */
#include "peer/wire_handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kv {
namespace {

// Views the text's characters as unsigned bytes without copying, so the span is valid only while
// the viewed text lives; here that is a case's string literal.
std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(WireHandshakeTest, LayoutHasHeaderExtensionBitsInfoHashAndPeerId) {
    InfoHash hash;
    hash.fill(0xAB);
    PeerId id{'-', 'K', 'V', '1', '1', '7', '1', '-'};
    const WireHandshakeBytes bytes = EncodeHandshake(hash, id);

    // Byte 0 is the length of the protocol name that fills bytes 1 to 19; the eight reserved bytes
    // follow at 20 to 27.
    EXPECT_EQ(bytes[0], 19);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 20), "BitTorrent protocol");
    // The extension protocol's bit (byte 5, 0x10) and the fast extension's (byte 7, 0x04).
    for (size_t i = 20; i < 28; ++i)
        EXPECT_EQ(bytes[i], i == 25 ? 0x10 : i == 27 ? 0x04 : 0) << i;
    EXPECT_TRUE(std::equal(hash.begin(), hash.end(), bytes.begin() + 28));
    EXPECT_EQ(std::string(bytes.begin() + 48, bytes.begin() + 56), "-KV1171-");
}

TEST(WireHandshakeTest, OutgoingReplyChecks) {
    InfoHash torrent;
    torrent.fill(1);
    InfoHash other = torrent;
    other[19] = 2;
    PeerId own;
    own.fill('o');
    PeerId peer;
    peer.fill('p');
    PeerId stranger;
    stranger.fill('s');

    struct Case {
        const char* name;
        InfoHash hash;
        PeerId sent;
        HandshakeVerdict verdict;
    };
    // Whatever id the record remembers: a restarted peer comes back with another one.
    const Case cases[] = {
        {"a peer", torrent, peer, HandshakeVerdict::kAccept},
        {"a peer with another id than before", torrent, stranger, HandshakeVerdict::kAccept},
        {"other torrent", other, peer, HandshakeVerdict::kInvalidHeader},
        {"ourselves", torrent, own, HandshakeVerdict::kOwnPeerId},
        {"ourselves for another torrent", other, own, HandshakeVerdict::kInvalidHeader},
    };
    // The "ourselves for another torrent" case shows that the info hash is checked before the peer
    // id: our own id under a foreign hash gives kInvalidHeader, not kOwnPeerId.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WireHandshake reply;
        reply.info_hash = c.hash;
        reply.peer_id = c.sent;
        EXPECT_EQ(CheckOutgoingHandshake(reply, torrent, own), c.verdict);
    }
}

TEST(WireHandshakeTest, FirstBytesOfAnAcceptedConnection) {
    struct Case {
        std::string_view bytes;
        IncomingKind kind;
    };
    // Only the first four bytes decide, compared without regard to case against "GET " and "POST":
    // "GEX " and "POSX" are peers, and with fewer than four bytes the answer is kNeedMore.
    const Case cases[] = {
        {"GET /announce", IncomingKind::kHttp},
        {"get ", IncomingKind::kHttp},  // any case, even when conns_globally is reached
        {"PoSt", IncomingKind::kHttp},
        {"GET", IncomingKind::kNeedMore},  // four bytes are always awaited
        {"", IncomingKind::kNeedMore},
        {"POSX", IncomingKind::kPeer},
        {"\x13"
         "BitTorrent",
         IncomingKind::kPeer},
        {"GEX ", IncomingKind::kPeer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyIncomingBytes(Bytes(c.bytes)), c.kind) << c.bytes;
}

}  // namespace
}  // namespace kv
