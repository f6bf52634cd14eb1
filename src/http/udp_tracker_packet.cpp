/*
 * Builds the request datagrams by appending big-endian fields to a vector that RequestHead starts
 * with the 16-byte head (connection id, action, transaction id). ParseUdpReply checks a reply in a
 * fixed order: length and transaction id first, then an error action, then the expected action,
 * then the length that action needs.
 */
#include "http/udp_tracker_packet.h"

#include "util/encoding.h"
#include "util/terminal_text.h"

namespace kv {
namespace {

void PutBE32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    WriteBE32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// High half first: 0x0000000100000002 goes out as 00 00 00 01 00 00 00 02.
void PutBE64(std::vector<uint8_t>& out, uint64_t value) {
    PutBE32(out, static_cast<uint32_t>(value >> 32));
    PutBE32(out, static_cast<uint32_t>(value));
}

void PutBE16(std::vector<uint8_t>& out, uint16_t value) {
    uint8_t bytes[2];
    WriteBE16(bytes, value);
    out.insert(out.end(), bytes, bytes + 2);
}

template <size_t N>
void PutBytes(std::vector<uint8_t>& out, const std::array<uint8_t, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> RequestHead(uint64_t connection_id, UdpAction action, uint32_t transaction_id,
                                 size_t size) {
    std::vector<uint8_t> out;
    // Reserving the full size lets the later appends run without reallocating; the head alone is 8
    // + 4 + 4 = 16 bytes, exactly a connect request.
    out.reserve(size);
    PutBE64(out, connection_id);
    PutBE32(out, static_cast<uint32_t>(action));
    PutBE32(out, transaction_id);
    return out;
}

}  // namespace

// kNone, and any value the switch does not name, goes out as 0.
uint32_t UdpEventValue(TrackerEvent event) {
    switch (event) {
        case TrackerEvent::kCompleted:
            return 1;
        case TrackerEvent::kStarted:
            return 2;
        case TrackerEvent::kStopped:
            return 3;
        case TrackerEvent::kNone:
            break;
    }
    return 0;
}

std::vector<uint8_t> UdpConnectRequest(uint32_t transaction_id) {
    // In a connect request the protocol id takes the place of the connection id.
    return RequestHead(kUdpTrackerProtocolId, UdpAction::kConnect, transaction_id,
                       kUdpConnectRequestSize);
}

std::vector<uint8_t> UdpAnnounceRequest(uint64_t connection_id, uint32_t transaction_id,
                                        const UdpAnnounceFields& fields) {
    std::vector<uint8_t> out =
        RequestHead(connection_id, UdpAction::kAnnounce, transaction_id, kUdpAnnounceRequestSize);
    // 16 head + 20 hash + 20 peer id + 3 × 8 counters + 4 × 4 + 2 port = 98,
    // kUdpAnnounceRequestSize.
    PutBytes(out, fields.info_hash);
    PutBytes(out, fields.peer_id);
    PutBE64(out, fields.downloaded);
    PutBE64(out, fields.left);
    PutBE64(out, fields.uploaded);
    PutBE32(out, UdpEventValue(fields.event));
    PutBE32(out, fields.address);
    PutBE32(out, fields.key);
    // The default num_want of -1 goes out as FF FF FF FF.
    PutBE32(out, static_cast<uint32_t>(fields.num_want));
    PutBE16(out, fields.port);
    return out;
}

std::vector<uint8_t> UdpScrapeRequest(uint64_t connection_id, uint32_t transaction_id,
                                      const InfoHash& info_hash) {
    std::vector<uint8_t> out =
        RequestHead(connection_id, UdpAction::kScrape, transaction_id, kUdpScrapeRequestSize);
    PutBytes(out, info_hash);
    return out;
}

UdpReply ParseUdpReply(std::span<const uint8_t> datagram, uint32_t transaction_id,
                       UdpAction expected) {
    UdpReply reply;
    // A reply too short to hold an id, or carrying another one, stays kIgnored.
    if (datagram.size() < 8 || ReadBE32(datagram.data() + 4) != transaction_id) return reply;
    const uint32_t action = ReadBE32(datagram.data());
    const uint8_t* body = datagram.data() + 8;
    const size_t body_size = datagram.size() - 8;
    // From here the datagram answers our transaction, so every later rejection is kInvalid.
    reply.kind = UdpReplyKind::kInvalid;
    if (action == static_cast<uint32_t>(UdpAction::kError)) {
        // The text is cut to 200 bytes before TerminalSafe; an error reply is taken whatever
        // action was expected.
        const std::string_view text(reinterpret_cast<const char*>(body),
                                    std::min(body_size, kUdpMaxErrorMessage));
        reply.message = TerminalSafe(text);
        reply.kind = UdpReplyKind::kError;
        return reply;
    }
    if (action != static_cast<uint32_t>(expected)) return reply;
    switch (expected) {
        case UdpAction::kConnect:
            // 8 bytes of head plus the 8-byte id; any bytes after them are not read.
            if (datagram.size() < kUdpConnectReplySize) return reply;
            reply.connection_id = (uint64_t{ReadBE32(body)} << 32) | ReadBE32(body + 4);
            reply.kind = UdpReplyKind::kConnect;
            return reply;
        case UdpAction::kAnnounce: {
            if (datagram.size() < kUdpAnnounceReplySize) return reply;
            // A 38-byte reply leaves 18 peer bytes, three entries; a 37-byte one leaves 17 and is
            // invalid.
            const size_t peer_bytes = datagram.size() - kUdpAnnounceReplySize;
            if (peer_bytes % kUdpCompactPeerSize != 0) return reply;
            reply.interval = ReadBE32(body);
            reply.leechers = ReadBE32(body + 4);
            reply.seeders = ReadBE32(body + 8);
            reply.peers.assign(reinterpret_cast<const char*>(body + 12), peer_bytes);
            reply.kind = UdpReplyKind::kAnnounce;
            return reply;
        }
        case UdpAction::kScrape:
            // Only the first info hash's 12 bytes of counts are read.
            if (datagram.size() < kUdpScrapeReplySize) return reply;
            reply.seeders = ReadBE32(body);
            reply.completed = ReadBE32(body + 4);
            reply.leechers = ReadBE32(body + 8);
            reply.kind = UdpReplyKind::kScrape;
            return reply;
        case UdpAction::kError:
            break;
    }
    return reply;
}

}  // namespace kv
