/*
 * Copies the state of a torrent's handshaken connections and their peer records into PeerRow
 * values for display, and lists every known address for export. It reuses the caller's vector, so
 * repeated refreshes keep their string buffers. Relevance is the per-mille share of
 * still-requestable pieces that a peer holds. It is computed only on request because it walks
 * every piece.
 */
#include "engine/peer_rows.h"

#include "engine/torrent.h"
#include "peer/peer_connection.h"

namespace kv {
namespace {

// Example: with 1000 pieces, of which the peer holds 250 that the picker still marks requestable,
// the result is 250. The product is taken in 64 bits so that hits * 1000 cannot overflow.
uint32_t Relevance(const Torrent& t, const PeerConnection& peer) {
    const uint32_t count = t.piece_count;
    if (count == 0) return 0;
    const Bitfield& wanted = t.picker.requestable();
    uint32_t hits = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (peer.peer_pieces.Get(i) && wanted.Get(i)) ++hits;
    }
    return static_cast<uint32_t>(uint64_t{hits} * 1000 / count);
}

}  // namespace

void PeerRowsFill(const Torrent& t, bool with_names, bool with_relevance, uint32_t now,
                  std::vector<PeerRow>& rows) {
    size_t n = 0;
    for (const PeerConnection* peer : t.peers) {
        // A connection without a finished handshake or without a record produces no row.
        if (peer == nullptr || !peer->handshake_completed || peer->record == nullptr) continue;
        // A row is appended only past the current size; existing rows are overwritten in place.
        if (n == rows.size()) rows.emplace_back();
        PeerRow& row = rows[n++];
        const PeerRecord& record = *peer->record;
        row.address = record.address;
        // Cleared because a reused row may still hold the previous peer's name.
        row.host_name.clear();
        if (with_names && record.host_lookup == HostLookup::kKnown)
            row.host_name = record.host_name;
        row.peer_id = record.peer_id;
        row.flags = static_cast<uint8_t>((peer->am_choking ? kPeerFlagAmChoking : 0) |
                                         (peer->am_interested ? kPeerFlagAmInterested : 0) |
                                         (peer->peer_choking ? kPeerFlagPeerChoking : 0) |
                                         (peer->peer_interested ? kPeerFlagPeerInterested : 0) |
                                         (peer->optimistic ? kPeerFlagOptimistic : 0) |
                                         (peer->snubbed ? kPeerFlagSnubbed : 0) |
                                         (peer->accepted ? kPeerFlagAccepted : 0));
        row.port = record.port;
        // The share of all pieces the peer has, in thousandths; 0 for a torrent whose piece count
        // is 0.
        row.permille =
            t.piece_count == 0
                ? 0
                : static_cast<uint32_t>(uint64_t{peer->peer_piece_count} * 1000 / t.piece_count);
        row.down_rate = peer->meter.download_average;
        row.up_rate = peer->meter.upload_average;
        row.our_requests = static_cast<uint32_t>(peer->our_requests.size());
        row.request_clock = peer->request_clock;
        row.uploaded = record.uploaded;
        row.downloaded = record.downloaded;
        row.hash_fails = record.hash_failures;
        row.max_up = peer->meter.upload_capacity;
        row.max_down = peer->meter.download_capacity;
        // Adding 0.5 before truncation rounds to nearest: 12.6 becomes 13.
        row.peer_download_rate = static_cast<uint32_t>(peer->peer_download_rate + 0.5f);
        row.queued = static_cast<uint32_t>(peer->send_queue.size());
        row.their_requests = static_cast<uint32_t>(peer->upload_queue.size());
        // A last_activity later than `now` yields 0 rather than a wrapped, huge value.
        row.inactive = now >= peer->last_activity ? now - peer->last_activity : 0;
        row.debug = peer->offered_piece;
        row.relevance = with_relevance ? Relevance(t, *peer) : 0;
        row.source = record.source;
    }
    // Drops rows left over from an earlier fill that had more connections.
    rows.resize(n);
}

std::vector<KnownPeer> TorrentKnownPeers(const Torrent& t) {
    std::vector<KnownPeer> peers;
    peers.reserve(t.peer_records.size());
    // Every record is listed, including name-only ones with address 0 and ports stored as
    // kPortUnknown.
    for (const auto& record : t.peer_records)
        peers.push_back({record->address, record->port});
    return peers;
}

}  // namespace kv
