// Feeds arbitrary datagrams to the UDP tracker reply checks and to an exchange waiting for
// them. Whatever is accepted must stay within the bounds the tracker client relies on.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "http/udp_tracker_exchange.h"
#include "http/udp_tracker_packet.h"
#include "util/encoding.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

uint32_t FixedRandom() {
    return 0x01020304;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    for (kv::UdpAction expected :
         {kv::UdpAction::kConnect, kv::UdpAction::kAnnounce, kv::UdpAction::kScrape}) {
        const uint32_t transaction = size >= 8 ? kv::ReadBE32(data + 4) : 0;
        const kv::UdpReply reply = kv::ParseUdpReply(datagram, transaction, expected);
        Check(reply.peers.size() % kv::kUdpCompactPeerSize == 0);
        Check(reply.peers.size() <= size);
        Check(reply.message.size() <= 3 * kv::kUdpMaxErrorMessage);
        if (reply.kind == kv::UdpReplyKind::kIgnored) Check(size < 8);
    }
    // An exchange in its connect round, then (if the datagram was a connect answer) its
    // announce round, fed the same bytes with the transaction id patched in.
    kv::UdpConnectionIds ids;
    kv::UdpTrackerExchange exchange(kv::UdpAction::kAnnounce, {}, ids, &FixedRandom);
    (void)exchange.Begin(kv::UdpEndpoint(0x7F000001, 6969), 0);
    std::vector<uint8_t> patched(data, data + size);
    if (patched.size() >= 8) kv::WriteBE32(patched.data() + 4, FixedRandom());
    for (int round = 0; round < 2 && !exchange.done(); ++round) {
        const std::vector<uint8_t> next = exchange.OnDatagram(patched, 10);
        Check(next.empty() || next.size() == kv::kUdpAnnounceRequestSize);
    }
    Check(ids.size() <= 1);
    return 0;
}
