#include "engine/verification.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/queue_order.h"
#include "engine/torrent_disk.h"
#include "engine/torrent_peers.h"
#include "engine/torrent_state.h"
#include "peer/peer_log.h"
#include "util/log_store.h"

namespace kv {
namespace {

void PieceVerified(Engine& engine, Torrent& t, PieceIndex piece,
                   std::span<const Sha1Digest> block_digests) {
    // The good blocks are known now: blame whoever sent different data in earlier failures.
    if (t.picker.HasSuspects(piece)) {
        for (PeerRecord* sender : t.picker.TakeCorruptSenders(piece, block_digests))
            PeerRecordBlame(*sender);
    }
    t.picker.PieceHashPassed(piece);
    if (LoggerMask.load(std::memory_order_relaxed) & kLogPieceComplete) {
        LogLine("%s: Piece %d complete", TorrentLogName(t).c_str(), piece.value);
    }
    if (TorrentIsFinished(t)) {
        if (!t.removed) {
            TorrentCreateEmptyFiles(engine, t);
            engine.events.Post({EngineEventKind::kFinished, t.serial});
        }
        QueueRenumber(engine);
    }
    if (!(t.job_flags & kJobSuperSeeding)) PeersSendHave(t, piece);
    t.storage->ReleaseCompletedFiles(engine.disk, t.picker.have().Bytes(), t.piece_length);
}

void PieceFailed(Torrent& t, PieceIndex piece, std::span<const Sha1Digest> block_digests) {
    LogLine("*** %s: PIECE %d FAILED HASH CHECK", TorrentLogName(t).c_str(), piece.value);
    ++t.hash_fails;
    const std::vector<PeerRecord*> senders = t.picker.PieceOwners(piece);
    if (senders.size() == 1) {
        // Every block came from this peer: it sent the bad one.
        PeerRecordBlame(*senders.front());
    } else {
        // Any of them may have; the piece's good copy will tell.
        t.picker.RememberFailedBlocks(piece, block_digests);
    }
    t.wasted_bytes += t.picker.ResetPiece(piece);
}

}  // namespace

void QueuePieceHash(Engine& engine, Torrent& t, PieceIndex piece, uint64_t offset,
                    uint32_t length) {
    auto request = TorrentDiskRequest(engine, t, DiskRequestKind::Hash, PieceHashed);
    request->offset = offset;
    request->length = static_cast<int32_t>(length);
    request->extra1 = piece.value;
    // Block digests tell the senders of a failed piece apart, and the senders of its earlier
    // failures once it verifies; a piece from one peer needs none.
    if (t.picker.PieceOwners(piece).size() > 1 || t.picker.HasSuspects(piece)) {
        request->digest_block_size = kBlockSize;
    }
    engine.disk.Submit(std::move(request));
}

void PieceHashed(DiskRequest& request) {
    Torrent& t = RequestTorrent(request);
    Engine& engine = RequestEngine(request);
    const PieceIndex piece(static_cast<uint32_t>(request.extra1));

    // A recheck may have dropped the piece's record while the hash was running (and a new
    // download may have started it again): the result then belongs to nobody.
    const PartialPiece* record = t.picker.FindPartial(piece);
    if (record == nullptr || record->unwritten != 0) return;

    if (request.error != kErrSuccess) {
        TorrentSetErrorCode(engine, t, request.error, request.error_text);
        t.wasted_bytes += t.picker.ResetPiece(piece);
        return;
    }
    const Sha1Digest digest = request.hash.Final();
    if (std::memcmp(digest.data(), PieceDigest(t, piece.value).data(), kSha1Size) == 0) {
        PieceVerified(engine, t, piece, request.block_digests);
    } else {
        PieceFailed(t, piece, request.block_digests);
    }
}

void PeerRecordBlame(PeerRecord& record) {
    if (record.hash_failures < UINT16_MAX) ++record.hash_failures;
    if (record.hash_failures > kMaxHashFailures && !record.banned) {
        record.banned = 1;
        if (PeerLogEnabled(kLogConnection, record.address)) {
            LogText(PeerLogPrefix(record.address, record.has_peer_id ? &record.peer_id : nullptr) +
                    "Banned: corrupt data in " + std::to_string(record.hash_failures) + " pieces");
        }
        if (record.connection != nullptr) PeerConnectionClose(*record.connection);
    }
}

}  // namespace kv
