#include "peer/metadata_exchange.h"

#include <algorithm>

#include "engine/torrent.h"
#include "peer/extension_table.h"
#include "peer/metadata_message.h"
#include "peer/peer_connection.h"

namespace kv {
namespace {

// A peer asking for metadata faster than it takes it in is refused rather than queued:
// metadata answers are not paced by the upload limits, so a bound on what waits to be sent
// keeps one peer from filling our memory with copies.
constexpr size_t kMaxQueuedForMetadata = 256 * 1024;

void Serve(PeerConnection& peer, uint32_t piece) {
    const Torrent* t = peer.torrent;
    const std::string_view info =
        t != nullptr && t->metainfo != nullptr ? t->metainfo->info_bytes : std::string_view();
    const uint64_t begin = uint64_t{piece} * kMetadataPieceSize;
    if (info.empty() || begin >= info.size() || t->metainfo->is_private ||
        peer.send_queue.size() > kMaxQueuedForMetadata) {
        peer.SendExtension(kExtensionMetadata, EncodeMetadataReject(piece));
        return;
    }
    const size_t length = std::min<size_t>(kMetadataPieceSize, info.size() - begin);
    const auto* bytes = reinterpret_cast<const uint8_t*>(info.data()) + begin;
    peer.SendExtension(
        kExtensionMetadata,
        EncodeMetadataData(piece, static_cast<uint32_t>(info.size()), std::span(bytes, length)));
}

}  // namespace

bool MetadataOnMessage(PeerConnection& peer, std::span<const uint8_t> payload) {
    const std::optional<MetadataMessage> message = DecodeMetadataMessage(payload);
    if (!message) return false;
    switch (message->type) {
        case MetadataMessageType::kRequest:
            Serve(peer, message->piece);
            return true;
        case MetadataMessageType::kData:
        case MetadataMessageType::kReject:
            // Nothing was asked of this peer: what it sends unasked is ignored.
            return true;
    }
    return true;
}

void MetadataOnHandshake(PeerConnection&, const ExtendedHandshake&) {}

}  // namespace kv
