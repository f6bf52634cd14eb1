#include "engine/tracker_reply.h"

#include <algorithm>
#include <cstring>

#include "bencode/bvalue.h"
#include "util/encoding.h"
#include "util/ipv4.h"

namespace kv {
namespace {

constexpr size_t kCompactPeerSize = 6;

bool Decode(std::string_view body, BValue& value) {
    return BDecode(body.data(), body.data() + body.size(), value) != nullptr;
}

uint32_t ClampInterval(int64_t seconds) {
    return static_cast<uint32_t>(
        std::clamp<int64_t>(seconds, kReplyIntervalMin, kReplyIntervalMax));
}

uint16_t ClampCount(int64_t count) {
    return static_cast<uint16_t>(std::clamp<int64_t>(count, 0, 0xFFFF));
}

// One entry of a dictionary peer list; false when it is skipped.
bool ReadPeerDict(const BValue& entry, const PeerId& own_id, TrackerPeer& peer) {
    const std::string* ip = BDictGetString(entry, "ip");
    if (ip == nullptr) return false;
    if (const std::string* id = BDictGetStringN(entry, "peer id", 20)) {
        PeerId value;
        std::memcpy(value.data(), id->data(), value.size());
        if (value == own_id) return false;
        peer.peer_id = value;
    }
    if (const BValue* port = BDictFind(entry, "port"); port != nullptr && port->IsInteger()) {
        peer.port = port->integer();
    }
    const uint32_t address = ParseIPv4(*ip);
    if (address != kInvalidIPv4) {
        peer.address = address;
    } else {
        if (ip->empty() || ip->size() > kMaxPeerHostName) return false;
        peer.host = *ip;
    }
    return true;
}

}  // namespace

TrackerReply ParseTrackerReply(std::string_view body, const PeerId& own_id) {
    TrackerReply reply;
    BValue root;
    if (!Decode(body, root)) {
        reply.status = "Tracker sending invalid data.";
        return reply;
    }
    reply.kind = TrackerReplyKind::kFailed;
    if (!root.IsDict()) {
        reply.status = "Tracker reply in bad format";
        return reply;
    }
    if (const std::string* reason = BDictGetString(root, "failure reason")) {
        reply.status = "Failure: " + *reason;
        return reply;
    }
    reply.interval = ClampInterval(BDictGetInt64(root, "interval", 0));

    const BValue* peers = BDictFind(root, "peers");
    if (peers != nullptr && peers->IsList()) {
        const BList& list = peers->list();
        const size_t count = std::min(list.size(), kMaxReplyPeers);
        for (size_t i = 0; i < count; ++i) {
            if (!list[i].IsDict()) continue;
            TrackerPeer peer;
            if (ReadPeerDict(list[i], own_id, peer)) reply.peers.push_back(std::move(peer));
        }
        reply.kind = TrackerReplyKind::kOk;
        return reply;
    }
    if (peers == nullptr || !peers->IsString()) {
        reply.status = "Tracker reply has no peers field";
        return reply;
    }
    const std::string& compact = peers->string();
    if (compact.size() % kCompactPeerSize != 0) {
        reply.status = "Peers field is of invalid length";
        return reply;
    }
    const size_t count = std::min(compact.size() / kCompactPeerSize, kMaxReplyPeers);
    reply.peers.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char* at = compact.data() + i * kCompactPeerSize;
        TrackerPeer peer;
        peer.address = ReadBE32(at);
        peer.port = ReadBE16(at + 4);
        reply.peers.push_back(std::move(peer));
    }
    reply.kind = TrackerReplyKind::kOk;
    return reply;
}

ScrapeCounts ParseScrapeReply(std::string_view body) {
    ScrapeCounts counts;
    BValue root;
    if (!Decode(body, root)) return counts;
    const BValue* files = BDictGetDict(root, "files");
    if (files == nullptr || files->dict().empty()) return counts;
    const BValue& first = files->dict().front().value;
    if (!first.IsDict()) return counts;
    counts.seeds = ClampCount(BDictGetInt64(first, "complete", 0));
    counts.leechers = ClampCount(BDictGetInt64(first, "incomplete", 0));
    return counts;
}

}  // namespace kv
