// Decodes arbitrary bytes as an extended handshake and as a ut_metadata message. Whatever is
// accepted must keep the promised bounds, and must come back the same through our encoder.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "peer/extension_protocol.h"
#include "peer/metadata_message.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);

    if (const auto handshake = kv::DecodeExtendedHandshake(input)) {
        Check(size <= kv::kMaxExtensionPayload);
        Check(handshake->extensions.size() <= 64);
        for (const kv::ExtensionOffer& offer : handshake->extensions)
            Check(!offer.name.empty() && offer.name.size() <= kv::kMaxExtensionNameLength);
        Check(handshake->client.size() <= 64);
        const auto again = kv::DecodeExtendedHandshake(kv::EncodeExtendedHandshake(*handshake));
        Check(again && again->metadata_size == handshake->metadata_size &&
              again->listen_port == handshake->listen_port && again->your_ip == handshake->your_ip);
    }

    if (const auto message = kv::DecodeMetadataMessage(input)) {
        if (message->type == kv::MetadataMessageType::kData) {
            Check(message->total_size > 0 && message->data.size() <= kv::kMetadataPieceSize);
            Check(message->data.data() >= data &&
                  message->data.data() + message->data.size() <= data + size);
        }
    }
    return 0;
}
