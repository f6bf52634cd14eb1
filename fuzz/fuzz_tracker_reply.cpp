// Parses arbitrary bytes as an announce reply and as a scrape reply. Whatever is accepted
// must stay within the bounds the engine relies on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/tracker_reply.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    kv::PeerId own;
    own.fill('k');
    const kv::TrackerReply reply = kv::ParseTrackerReply(body, own);
    Check(reply.peers.size() <= kv::kMaxReplyPeers);
    Check((reply.kind == kv::TrackerReplyKind::kOk) == reply.status.empty());
    Check(reply.kind != kv::TrackerReplyKind::kOk || reply.interval.has_value());
    if (reply.interval) {
        Check(*reply.interval >= kv::kReplyIntervalMin && *reply.interval <= kv::kReplyIntervalMax);
    }
    for (const kv::TrackerPeer& peer : reply.peers) {
        Check(peer.peer_id != own);
        Check(peer.host.size() <= kv::kMaxPeerHostName);
        Check(peer.host.empty() || peer.address == 0);
    }
    (void)kv::ParseScrapeReply(body);
    return 0;
}
