// The datagrams of the UDP tracker protocol: the connect, announce and scrape requests, and
// the checks of a reply. Every number on the wire is big-endian. Pure code, any thread, so
// the reply checks can be tested and fuzzed on their own.
//
// A reply is taken only when it carries the transaction id of the request it answers and is
// at least as long as its action needs; anything else is ignored as if it never came (a
// stray or forged datagram), except that an answer to our transaction with the wrong action
// or a broken length is reported as invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "http/tracker_event.h"
#include "util/identifiers.h"

namespace kv {

inline constexpr uint64_t kUdpTrackerProtocolId = 0x41727101980;

enum class UdpAction : uint32_t {
    kConnect = 0,
    kAnnounce = 1,
    kScrape = 2,
    kError = 3,
};

// Sizes of the fixed parts.
inline constexpr size_t kUdpConnectRequestSize = 16;
inline constexpr size_t kUdpAnnounceRequestSize = 98;
inline constexpr size_t kUdpScrapeRequestSize = 36;  // one info hash
inline constexpr size_t kUdpConnectReplySize = 16;
inline constexpr size_t kUdpAnnounceReplySize = 20;  // before the peers
inline constexpr size_t kUdpScrapeReplySize = 20;    // one info hash
inline constexpr size_t kUdpCompactPeerSize = 6;

// The longest tracker message kept from an error reply.
inline constexpr size_t kUdpMaxErrorMessage = 200;

struct UdpAnnounceFields {
    InfoHash info_hash{};
    PeerId peer_id{};
    uint64_t downloaded = 0;
    uint64_t left = 0;
    uint64_t uploaded = 0;
    TrackerEvent event = TrackerEvent::kNone;
    uint32_t address = 0;  // the reported address (host order), 0 = the sender's
    uint32_t key = 0;
    int32_t num_want = -1;
    uint16_t port = 0;
};

std::vector<uint8_t> UdpConnectRequest(uint32_t transaction_id);
std::vector<uint8_t> UdpAnnounceRequest(uint64_t connection_id, uint32_t transaction_id,
                                        const UdpAnnounceFields& fields);
std::vector<uint8_t> UdpScrapeRequest(uint64_t connection_id, uint32_t transaction_id,
                                      const InfoHash& info_hash);

// The wire value of an event: the protocol numbers completed 1 and started 2, the reverse of
// the event's own order.
uint32_t UdpEventValue(TrackerEvent event);

enum class UdpReplyKind : uint8_t {
    kIgnored,  // not an answer to this transaction (too short to tell, or another id)
    kInvalid,  // our transaction, but the wrong action or a broken length
    kConnect,
    kAnnounce,
    kScrape,
    kError,  // the tracker refused: `message`
};

struct UdpReply {
    UdpReplyKind kind = UdpReplyKind::kIgnored;
    uint64_t connection_id = 0;  // connect
    uint32_t interval = 0;       // announce
    uint32_t leechers = 0;       // announce and scrape
    uint32_t seeders = 0;        // announce and scrape
    uint32_t completed = 0;      // scrape
    std::string peers;           // announce: compact entries, a multiple of 6 bytes
    std::string message;         // error: terminal-safe, at most kUdpMaxErrorMessage bytes
};

// Reads a datagram that should answer `expected` (connect, announce or scrape) sent with
// `transaction_id`.
UdpReply ParseUdpReply(std::span<const uint8_t> datagram, uint32_t transaction_id,
                       UdpAction expected);

}  // namespace kv
