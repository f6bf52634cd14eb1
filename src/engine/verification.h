// Piece verification: what happens once a downloaded piece has been hashed.
//
// A piece whose digest matches becomes had: peers hear about it, files that are now
// complete are reopened read-only, and when it was the last wanted piece the wanted empty
// files still missing are created and the front end is told (EngineEvent kind 1). A piece whose
// digest differs is downloaded again. A peer is blamed only for data it is known to have corrupted:
// at once when it sent every block of the failed piece, otherwise once the piece verifies and the
// blocks it sent turn out to differ from the good ones (piece_blame.h). A record blamed for more
// than five pieces is banned and its connection closed. A failed read stops the torrent with the
// error.
//
// Threads: completions on the network thread, EngineLock held.
#pragma once

#include "engine/block_geometry.h"
#include "storage/disk_request.h"

namespace kv {

struct Engine;
struct Torrent;
struct PeerRecord;

// Log switch of the piece completion lines.
inline constexpr uint32_t kLogPieceComplete = 0x00800000;

// Queues the Hash of a fully written piece; its completion is PieceHashed.
void QueuePieceHash(Engine& engine, Torrent& t, PieceIndex piece, uint64_t offset, uint32_t length);

// Completion of a piece's Hash.
void PieceHashed(DiskRequest& request);

// One more failed piece with corrupt data from this record; bans it past the limit.
void PeerRecordBlame(PeerRecord& record);

}  // namespace kv
