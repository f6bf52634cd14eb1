// Tracker replies: the announce reply (interval and peers, compact or as dictionaries, or a
// failure reason) and the scrape reply (seed and leecher counts). Pure: the engine adds the
// peers to its records, so the parsers can be tested and fuzzed on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/udp_tracker_packet.h"
#include "util/identifiers.h"

namespace kv {

// The announce interval a reply may ask for is kept within these bounds (seconds).
inline constexpr uint32_t kReplyIntervalMin = 60;
inline constexpr uint32_t kReplyIntervalMax = 3600;

// Peers read from one reply at most. Trackers send what numwant asks (200) or fewer; a list
// beyond this is cut here rather than handed on.
inline constexpr size_t kMaxReplyPeers = 1000;

// Longest "ip" text kept as a host name (a DNS name has at most 253 characters).
inline constexpr size_t kMaxPeerHostName = 255;

struct TrackerPeer {
    std::optional<PeerId> peer_id;
    std::string host;      // the "ip" text when it is not a dotted address
    uint32_t address = 0;  // host order; 0 when only the host name is known
    int64_t port = -1;     // -1 when the reply named none
};

enum class TrackerReplyKind : uint8_t {
    kUndecodable,  // not bencode: handled like a failed request
    kFailed,       // decoded, but a failure reason or a bad format: `status` says why
    kOk,
};

struct TrackerReply {
    TrackerReplyKind kind = TrackerReplyKind::kUndecodable;
    std::string status;                // the message when not kOk
    std::optional<uint32_t> interval;  // once the reply got that far, within the bounds
    std::vector<TrackerPeer> peers;    // at most kMaxReplyPeers
};

// Parses an announce reply body. Entries of a dictionary peer list whose 20-byte "peer id"
// equals `own_id` are left out.
TrackerReply ParseTrackerReply(std::string_view body, const PeerId& own_id);

// The same for a UDP tracker's answer: an error answer is a failure reason; an announce
// gives its interval within the bounds and its compact peers, leaving out every address
// that is not unicast (IsUnicastIPv4) and port 0, at most kMaxReplyPeers.
TrackerReply UdpTrackerReply(const UdpReply& reply);

struct ScrapeCounts {
    uint16_t seeds = 0;     // "complete"
    uint16_t leechers = 0;  // "incomplete"
};

// The counts of the first entry of the scrape reply's "files" dictionary; 0 for anything
// missing. Counts beyond 65535 are held at 65535.
ScrapeCounts ParseScrapeReply(std::string_view body);
// The counts of a UDP scrape answer, held the same way.
ScrapeCounts UdpScrapeCounts(const UdpReply& reply);

}  // namespace kv
