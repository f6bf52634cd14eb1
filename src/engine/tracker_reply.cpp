/*
 * Turns tracker answers into TrackerReply and ScrapeCounts. ParseTrackerReply reads a bencoded
 * HTTP announce body, UdpTrackerReply and UdpScrapeCounts convert UDP answers that are already
 * decoded, and ParseScrapeReply reads a bencoded scrape body. FindFirst picks several keys out of
 * a dictionary in one walk. Peers come from a list of dictionaries or from 6-byte compact entries
 * and are capped at kMaxReplyPeers; intervals are clamped to kReplyIntervalMin..kReplyIntervalMax
 * and counts to 16 bits.
 */
#include "engine/tracker_reply.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "bencode/bencode_scan.h"
#include "util/encoding.h"
#include "util/ipv4.h"

namespace kv {
namespace {

// Four address bytes followed by two port bytes, both big-endian.
constexpr size_t kCompactPeerSize = 6;

uint32_t ClampInterval(int64_t seconds) {
    return static_cast<uint32_t>(
        std::clamp<int64_t>(seconds, kReplyIntervalMin, kReplyIntervalMax));
}

// Example: -5 becomes 0 and 70000 becomes 65535.
uint16_t ClampCount(int64_t count) {
    return static_cast<uint16_t>(std::clamp<int64_t>(count, 0, 0xFFFF));
}

// The first entries named by `names` in an encoded dictionary, in one walk over it (as
// BDictFind, a later entry of the same name is not looked at).
template <size_t N>
std::array<std::optional<std::string_view>, N> FindFirst(
    std::string_view dict, const std::array<std::string_view, N>& names) {
    std::array<std::optional<std::string_view>, N> found;
    BScan scan = BDictScan(dict);
    std::string_view key;
    std::string_view value;
    while (scan.Next(&key, &value)) {
        for (size_t i = 0; i < N; ++i) {
            // The !found[i] test keeps the first occurrence of a key, so a repeated key cannot
            // replace it.
            if (!found[i] && key == names[i]) found[i] = value;
        }
    }
    return found;
}

std::optional<std::string_view> AsString(const std::optional<std::string_view>& value) {
    return value ? BSpanString(*value) : std::nullopt;
}

int64_t AsInteger(const std::optional<std::string_view>& value, int64_t otherwise) {
    const std::optional<int64_t> n = value ? BSpanInteger(*value) : std::nullopt;
    return n.value_or(otherwise);
}

// One entry of a dictionary peer list; false when it is skipped.
bool ReadPeerDict(std::string_view entry, const PeerId& own_id, TrackerPeer& peer) {
    static constexpr std::array<std::string_view, 3> kNames = {"ip", "peer id", "port"};
    const auto [ip_value, id_value, port_value] = FindFirst(entry, kNames);
    const std::optional<std::string_view> ip = AsString(ip_value);
    // An entry without a string ip is dropped whole.
    if (!ip) return false;
    // An id of any length other than 20 is ignored rather than failing the entry; an id equal to
    // our own drops the entry.
    if (const std::optional<std::string_view> id = AsString(id_value); id && id->size() == 20) {
        PeerId value;
        std::memcpy(value.data(), id->data(), value.size());
        if (value == own_id) return false;
        peer.peer_id = value;
    }
    // A missing or non-integer port leaves the peer's default.
    if (const std::optional<int64_t> port = port_value ? BSpanInteger(*port_value) : std::nullopt) {
        peer.port = *port;
    }
    const uint32_t address = ParseIPv4(std::string(*ip));
    // Text that does not parse as a dotted IPv4 address is kept as a host name if it is non-empty
    // and no longer than kMaxPeerHostName.
    if (address != kInvalidIPv4) {
        peer.address = address;
    } else {
        if (ip->empty() || ip->size() > kMaxPeerHostName) return false;
        peer.host = std::string(*ip);
    }
    return true;
}

}  // namespace

// The reply is walked in place: the peers beyond the bound, and whatever else a tracker
// sends, are stepped over without being decoded, so a reply of megabytes costs one pass over
// its bytes.
TrackerReply ParseTrackerReply(std::string_view body, const PeerId& own_id) {
    TrackerReply reply;
    const std::optional<std::string_view> root = BValueSpan(body);
    if (!root) {
        reply.status = "Tracker sending invalid data.";
        return reply;
    }
    // Until here the kind keeps the struct's default, which separates an unreadable body from a
    // tracker's answer; every later early return is kFailed.
    reply.kind = TrackerReplyKind::kFailed;
    if (root->front() != 'd') {
        reply.status = "Tracker reply in bad format";
        return reply;
    }
    static constexpr std::array<std::string_view, 3> kNames = {"failure reason", "interval",
                                                               "peers"};
    const auto [reason_value, interval_value, peers] = FindFirst(*root, kNames);
    // A failure reason wins over every other key, even when peers are present.
    if (const std::optional<std::string_view> reason = AsString(reason_value)) {
        reply.status = "Failure: " + std::string(*reason);
        return reply;
    }
    // A missing interval reads as 0 and is clamped up to kReplyIntervalMin.
    reply.interval = ClampInterval(AsInteger(interval_value, 0));

    if (peers && peers->front() == 'l') {
        BScan list = BListScan(*peers);
        std::string_view entry;
        // The bound counts entries read, including skipped ones, so at most kMaxReplyPeers entries
        // are examined however many are dropped.
        for (size_t i = 0; i < kMaxReplyPeers && list.Next(&entry); ++i) {
            if (entry.front() != 'd') continue;
            TrackerPeer peer;
            if (ReadPeerDict(entry, own_id, peer)) reply.peers.push_back(std::move(peer));
        }
        reply.kind = TrackerReplyKind::kOk;
        return reply;
    }
    const std::optional<std::string_view> compact = AsString(peers);
    if (!compact) {
        reply.status = "Tracker reply has no peers field";
        return reply;
    }
    // Example: 18 bytes give 3 peers, while 20 bytes reject the whole reply.
    if (compact->size() % kCompactPeerSize != 0) {
        reply.status = "Peers field is of invalid length";
        return reply;
    }
    const size_t count = std::min(compact->size() / kCompactPeerSize, kMaxReplyPeers);
    reply.peers.reserve(count);
    // Compact entries are taken as they come: zero ports, non-unicast addresses and our own
    // address are not filtered here.
    for (size_t i = 0; i < count; ++i) {
        const char* at = compact->data() + i * kCompactPeerSize;
        TrackerPeer peer;
        peer.address = ReadBE32(at);
        peer.port = ReadBE16(at + 4);
        reply.peers.push_back(std::move(peer));
    }
    reply.kind = TrackerReplyKind::kOk;
    return reply;
}

TrackerReply UdpTrackerReply(const UdpReply& udp) {
    TrackerReply reply;
    reply.kind = TrackerReplyKind::kFailed;
    if (udp.kind == UdpReplyKind::kError) {
        reply.status = "Failure: " + udp.message;
        return reply;
    }
    if (udp.kind != UdpReplyKind::kAnnounce) {
        reply.status = "Tracker reply in bad format";
        return reply;
    }
    reply.interval = ClampInterval(udp.interval);
    // Integer division ignores trailing bytes, unlike the HTTP compact form, which rejects a
    // length that is not a multiple of 6.
    const size_t count = udp.peers.size() / kCompactPeerSize;
    // Here the cap counts kept peers, whereas the HTTP list form counts entries read.
    for (size_t i = 0; i < count && reply.peers.size() < kMaxReplyPeers; ++i) {
        const char* at = udp.peers.data() + i * kCompactPeerSize;
        TrackerPeer peer;
        peer.address = ReadBE32(at);
        peer.port = ReadBE16(at + 4);
        // Only this UDP path drops non-unicast addresses and port 0.
        if (!IsUnicastIPv4(peer.address) || peer.port == 0) continue;
        reply.peers.push_back(std::move(peer));
    }
    reply.kind = TrackerReplyKind::kOk;
    return reply;
}

ScrapeCounts UdpScrapeCounts(const UdpReply& reply) {
    ScrapeCounts counts;
    // Any other reply kind, errors included, yields zero counts.
    if (reply.kind != UdpReplyKind::kScrape) return counts;
    counts.seeds = ClampCount(reply.seeders);
    counts.leechers = ClampCount(reply.leechers);
    return counts;
}

ScrapeCounts ParseScrapeReply(std::string_view body) {
    ScrapeCounts counts;
    const std::optional<std::string_view> root = BValueSpan(body);
    if (!root) return counts;
    const std::optional<std::string_view> files = BSpanFind(*root, "files");
    if (!files || files->front() != 'd') return counts;
    BScan scan = BDictScan(*files);
    std::string_view key;
    std::string_view first;
    // Only the first entry of files is read, whatever its key; the info hash is not compared.
    if (!scan.Next(&key, &first) || first.front() != 'd') return counts;
    static constexpr std::array<std::string_view, 2> kNames = {"complete", "incomplete"};
    const auto [complete, incomplete] = FindFirst(first, kNames);
    // Missing or non-integer counts read as 0 and are clamped to 16 bits.
    counts.seeds = ClampCount(AsInteger(complete, 0));
    counts.leechers = ClampCount(AsInteger(incomplete, 0));
    return counts;
}

}  // namespace kv
