// The peer wire handshake: its 68-byte layout, the checks a received handshake must pass,
// and how the first bytes of an accepted connection tell a peer from an HTTP request.
//
// Layout, the same in both directions:
//   0   1  19
//   1  19  "BitTorrent protocol"
//  20   8  reserved: we set the extension protocol's bit (extension_protocol.h) and the
//           fast extension's (byte 7, 0x04); of a peer's, only those two are read
//  28  20  the torrent's info hash
//  48  20  the sender's peer id
//
// WireCodec receives the handshake and checks bytes 0-19 itself; what needs the torrent and
// the peer record (the info hash, a known peer id, our own peer id) is decided here, by pure
// functions the connection calls with what it knows.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "peer/wire_message.h"
#include "util/identifiers.h"
#include "util/sha1.h"

namespace kv {

inline constexpr std::string_view kWireProtocolName = "BitTorrent protocol";
inline constexpr size_t kHandshakeSize = 68;
inline constexpr size_t kHandshakeHeaderSize = 20;  // the length byte and the protocol name
inline constexpr size_t kHandshakeInfoHashOffset = 28;
inline constexpr size_t kHandshakePeerIdOffset = 48;

// Bytes 0-19 as every handshake must begin.
const std::array<uint8_t, kHandshakeHeaderSize>& WireHandshakeHeader();

// What a received handshake carried.
struct WireHandshake {
    std::array<uint8_t, 8> reserved{};
    InfoHash info_hash{};
    PeerId peer_id{};
};

// The fast extension's bit in the reserved bytes.
inline constexpr size_t kFastReservedByte = 7;
inline constexpr uint8_t kFastReservedBit = 0x04;

// The fast extension is on for a connection when the peer's handshake offers it: ours always
// does.
inline bool WireHandshakeOffersFast(const WireHandshake& handshake) {
    return (handshake.reserved[kFastReservedByte] & kFastReservedBit) != 0;
}

// Our handshake: header, reserved bytes offering the extension protocol and the fast
// extension, the torrent's info hash and our peer id.
WireHandshakeBytes EncodeHandshake(const InfoHash& info_hash, const PeerId& own_peer_id);

// The outcome of the reply to a handshake we sent on a connection we opened.
enum class HandshakeVerdict : uint8_t {
    kAccept,         // the handshake is complete: store the peer id in the record
    kInvalidHeader,  // log "Disconnect: Invalid header" and close
    kOwnPeerId,      // we reached ourselves: mark the record banned and close, without a log
};

// The reply must carry the torrent's info hash; our own id means we dialled ourselves. Any
// other id is accepted, also one that differs from the id the record remembers: a client
// that restarts on the same address and port picks a new id, and refusing it would lose the
// peer until its record expires.
HandshakeVerdict CheckOutgoingHandshake(const WireHandshake& reply, const InfoHash& torrent,
                                        const PeerId& own_peer_id);

// Log texts of the handshake's outcomes.
inline constexpr std::string_view kLogHandshakeCompleted = "Handshake completed";
inline constexpr std::string_view kLogInvalidHeader = "Disconnect: Invalid header";
inline constexpr std::string_view kLogBadHeader = "Disconnect: Bad header";
inline constexpr std::string_view kLogNoSuchTorrent = "Disconnect: No such torrent";

// What the first bytes of an accepted connection are. They are only looked at, never taken:
// an HTTP request goes with every byte received to the embedded tracker.
enum class IncomingKind : uint8_t {
    kNeedMore,  // fewer than 4 bytes so far
    kHttp,      // begins with "GET" or "POST" in any case: the embedded tracker's
    kPeer,      // anything else: a peer handshake, or garbage the handshake check refuses
};
IncomingKind ClassifyIncomingBytes(std::span<const uint8_t> first_bytes);

}  // namespace kv
