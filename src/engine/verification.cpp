#include "engine/verification.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/queue_order.h"
#include "engine/torrent_disk.h"
#include "engine/torrent_peers.h"
#include "engine/torrent_state.h"
#include "util/log_store.h"

namespace kv {
namespace {

void PieceVerified(Engine& engine, Torrent& t, PieceIndex piece) {
    t.picker.PieceHashPassed(piece);
    if (LoggerMask.load(std::memory_order_relaxed) & kLogPieceComplete) {
        LogLine("%s: Piece %d complete", TorrentName(t).c_str(), piece.value);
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

void PieceFailed(Torrent& t, PieceIndex piece) {
    LogLine("*** %s: PIECE %d FAILED HASH CHECK", TorrentName(t).c_str(), piece.value);
    ++t.hash_fails;
    for (PeerRecord* owner : t.picker.PieceOwners(piece))
        PeerRecordBlame(*owner);
    t.wasted_bytes += t.picker.ResetPiece(piece);
}

}  // namespace

void QueuePieceHash(Engine& engine, Torrent& t, PieceIndex piece, uint64_t offset,
                    uint32_t length) {
    auto request = TorrentDiskRequest(engine, t, DiskRequestKind::Hash, PieceHashed);
    request->offset = offset;
    request->length = static_cast<int32_t>(length);
    request->extra1 = piece.value;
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
        TorrentSetErrorCode(engine, t, request.error);
        t.wasted_bytes += t.picker.ResetPiece(piece);
        return;
    }
    const Sha1Digest digest = request.hash.Final();
    if (std::memcmp(digest.data(), PieceDigest(t, piece.value).data(), kSha1Size) == 0) {
        PieceVerified(engine, t, piece);
    } else {
        PieceFailed(t, piece);
    }
}

void PeerRecordBlame(PeerRecord& record) {
    if (record.hash_failures < UINT16_MAX) ++record.hash_failures;
    if (record.hash_failures > kMaxHashFailures && !record.banned) {
        record.banned = 1;
        if (record.connection != nullptr) PeerConnectionClose(*record.connection);
    }
}

}  // namespace kv
