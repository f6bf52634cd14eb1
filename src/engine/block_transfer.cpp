/*
 * Moves a received block through the picker and, when the picker accepts it, onto disk. The Write
 * carries the piece and block numbers packed in extra1. BlockWritten unpacks them when the write
 * completes, reports the write to the picker, and queues the piece's hash check once the picker
 * asks for it.
 */
#include "engine/block_transfer.h"

#include "engine/engine.h"
#include "engine/torrent_disk.h"
#include "engine/torrent_peers.h"
#include "engine/torrent_state.h"
#include "engine/verification.h"

// extra1 holds the piece in its low 32 bits and the block in its high 32 bits, so it needs at
// least 64 bits.
static_assert(sizeof(uintptr_t) >= 8, "extra1 carries a piece and a block index");

namespace kv {

namespace {

bool Accept(Engine& engine, Torrent& t, const BlockRequest& request, std::vector<uint8_t> data,
            const BlockReceivedDecision& decision) {
    if (!decision.accepted) return false;
    t.downloaded += request.length;
    // Any accepted block means the data now differs from what was loaded.
    t.job_flags &= static_cast<uint8_t>(~kJobDataUnchanged);
    if (decision.cancel_at_other_peers) PeersCancelBlock(t, request);

    auto write = TorrentDiskRequest(engine, t, DiskRequestKind::Write, BlockWritten);
    write->offset = decision.write_offset;
    write->length = static_cast<int32_t>(request.length);
    write->buffer = std::move(data);
    // For example, piece 5 and block 3 give 5 | (3 << 32). BlockWritten splits them apart again
    // with a cast and a shift.
    write->extra1 = uintptr_t{request.piece.value} | (uintptr_t{request.block.value} << 32);
    // The piece's last block asks for the writes to be flushed, ahead of the hash check that
    // follows.
    write->flush_writes = decision.piece_received;
    engine.disk.Submit(std::move(write));
    return true;
}

}  // namespace

bool BlockReceived(Engine& engine, Torrent& t, const BlockRequest& request,
                   std::vector<uint8_t> data, PeerRecord& sender) {
    // A length mismatch is rejected before the picker sees the block, so the picker's accounts are
    // not touched.
    if (data.size() != request.length) return false;
    const BlockReceivedDecision decision = t.picker.BlockReceived(request, sender);
    return Accept(engine, t, request, std::move(data), decision);
}

bool LateBlockReceived(Engine& engine, Torrent& t, uint32_t piece, uint32_t begin,
                       std::vector<uint8_t> data, PeerRecord& sender) {
    const BlockGeometry& geometry = t.picker.geometry();
    // A late block has no request left, so it is rebuilt from the piece and begin. Only piece
    // numbers in range and offsets aligned to kBlockSize are taken.
    if (piece >= geometry.piece_count || begin % kBlockSize != 0) return false;
    const BlockRequest request =
        geometry.Request(PieceIndex(piece), BlockIndex(begin / kBlockSize));
    // Length 0 means begin lies past the end of the piece. The data must match the block's length
    // exactly.
    if (data.size() != request.length || request.length == 0) return false;
    const BlockReceivedDecision decision = t.picker.LateBlockReceived(request, sender);
    return Accept(engine, t, request, std::move(data), decision);
}

void BlockWritten(DiskRequest& request) {
    Torrent& t = RequestTorrent(request);
    Engine& engine = RequestEngine(request);
    const PieceIndex piece(static_cast<uint32_t>(request.extra1));
    const BlockIndex block(static_cast<uint32_t>(request.extra1 >> 32));
    const BlockWrittenDecision decision = t.picker.BlockWritten(piece, block, request.error);
    // A write error is recorded on the torrent and no hash is queued for the piece.
    if (decision.error != kErrSuccess) {
        TorrentSetErrorCode(engine, t, decision.error, request.error_text);
        return;
    }
    // A removed torrent only settles its accounts; it starts no new disk work.
    if (decision.hash_piece && !t.removed) {
        QueuePieceHash(engine, t, piece, decision.hash_offset, decision.hash_length);
    }
}

}  // namespace kv
