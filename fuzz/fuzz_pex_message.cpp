// Decodes arbitrary bytes as a peer exchange message. Whatever is accepted must keep the
// per-message bound and come back the same through our encoder.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "peer/pex_message.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto message = kv::DecodePexMessage(std::span<const uint8_t>(data, size));
    if (!message) return 0;
    Check(message->added.size() <= kv::kPexMaxPeers && message->dropped.size() <= kv::kPexMaxPeers);
    for (const kv::PexPeer& peer : message->dropped)
        Check(peer.flags == 0);
    const auto again = kv::DecodePexMessage(kv::EncodePexMessage(*message));
    Check(again && *again == *message);
    return 0;
}
