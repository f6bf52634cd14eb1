#include "peer/metadata_exchange.h"

#include <algorithm>
#include <vector>

#include "engine/engine.h"
#include "engine/magnet_torrent.h"
#include "engine/peer_record.h"
#include "engine/torrent.h"
#include "peer/extension_table.h"
#include "peer/metadata_message.h"
#include "peer/peer_connection.h"
#include "util/log_store.h"

namespace kv {
namespace {

// A peer asking for metadata faster than it takes it in is refused rather than queued:
// metadata answers are not paced by the upload limits, so a bound on what waits to be sent
// keeps one peer from filling our memory with copies.
constexpr size_t kMaxQueuedForMetadata = 256 * 1024;
// A peer that rejected a request is asked again after this long.
constexpr uint32_t kRejectPauseSeconds = 30;

static_assert(kMetadataPieceSize == kMetadataBlockSize);

void Serve(PeerConnection& peer, uint32_t piece) {
    const Torrent* t = peer.torrent;
    const std::string_view info =
        t != nullptr && t->metainfo != nullptr ? t->metainfo->info_bytes : std::string_view();
    const uint64_t begin = uint64_t{piece} * kMetadataPieceSize;
    if (info.empty() || begin >= info.size() || peer.send_queue.size() > kMaxQueuedForMetadata) {
        peer.SendExtension(kExtensionMetadata, EncodeMetadataReject(piece));
        return;
    }
    const size_t length = std::min<size_t>(kMetadataPieceSize, info.size() - begin);
    const auto* bytes = reinterpret_cast<const uint8_t*>(info.data()) + begin;
    peer.SendExtension(
        kExtensionMetadata,
        EncodeMetadataData(piece, static_cast<uint32_t>(info.size()), std::span(bytes, length)));
}

// Asks the peer for as many pieces as it may have outstanding.
void Request(PeerConnection& peer) {
    Torrent* t = peer.torrent;
    if (t == nullptr || TorrentHasMetadata(*t) || !peer.handshake_completed ||
        peer.PeerExtensionId(kExtensionMetadata) == 0) {
        return;
    }
    const uint32_t now = EngineNow32();
    if (now < peer.metadata_pause_until) return;
    MetadataFetch& fetch = *t->metadata_fetch;
    // The size comes from the peers: the first acceptable one is taken, and a peer that
    // names another (or none) is not asked.
    if (!fetch.OfferSize(peer.peer_metadata_size)) return;
    while (const std::optional<uint32_t> piece = fetch.NextRequest(peer.serial, now))
        peer.SendExtension(kExtensionMetadata, EncodeMetadataRequest(*piece));
}

// The whole failed its check: every peer that sent a piece of it is dropped; one that sent
// all of it lied for certain and is not dialled again.
void Blame(Torrent& t, const std::vector<uint64_t>& serials) {
    LogLine("%s: metadata from %zu peer(s) does not match the info hash", TorrentLogName(t).c_str(),
            serials.size());
    std::vector<PeerConnection*> guilty;
    for (PeerConnection* peer : t.peers) {
        if (std::find(serials.begin(), serials.end(), peer->serial) != serials.end()) {
            guilty.push_back(peer);
        }
    }
    for (PeerConnection* peer : guilty) {
        if (serials.size() == 1 && peer->record != nullptr) peer->record->banned = 1;
        peer->Close();
    }
}

bool Receive(PeerConnection& peer, const MetadataMessage& message) {
    Torrent* t = peer.torrent;
    // Data nobody asked for (we have the metadata, or asked someone else) is ignored.
    if (t == nullptr || TorrentHasMetadata(*t)) return true;
    MetadataFetch& fetch = *t->metadata_fetch;
    if (message.type == MetadataMessageType::kReject) {
        fetch.Rejected(peer.serial, message.piece);
        peer.metadata_pause_until = EngineNow32() + kRejectPauseSeconds;
        return true;
    }
    switch (fetch.Receive(peer.serial, message.piece, message.total_size, message.data)) {
        case MetadataFetch::Outcome::kStored:
            Request(peer);
            return true;
        case MetadataFetch::Outcome::kIgnored:
            return true;
        case MetadataFetch::Outcome::kBad:
            return false;
        case MetadataFetch::Outcome::kComplete:
            (void)TorrentAdoptMetadata(peer.engine(), *t, fetch.Take());
            return true;
        case MetadataFetch::Outcome::kHashFail:
            Blame(*t, fetch.Blamed());
            return true;
    }
    return true;
}

}  // namespace

bool MetadataOnMessage(PeerConnection& peer, std::span<const uint8_t> payload) {
    const std::optional<MetadataMessage> message = DecodeMetadataMessage(payload);
    if (!message) return false;
    if (message->type == MetadataMessageType::kRequest) {
        Serve(peer, message->piece);
        return true;
    }
    return Receive(peer, *message);
}

void MetadataOnHandshake(PeerConnection& peer, const ExtendedHandshake&) {
    Request(peer);
}

void MetadataSecondStep(PeerConnection& peer) {
    Request(peer);
}

}  // namespace kv
