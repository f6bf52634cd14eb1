// Received blocks on their way to disk: BlockReceived -> Write -> BlockWritten -> (last block
// of a piece) Hash -> PieceHashed.
//
// Threads: BlockReceived runs on the network thread (the peer session) with EngineLock held;
// the completions run there too, from DiskThread::DeliverCompletions.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/block_geometry.h"
#include "storage/disk_request.h"

namespace kv {

struct Engine;
struct Torrent;
struct PeerRecord;

// A requested block arrived from the peer of record `sender` with `data` (exactly the
// request's length). The picker accounts for it; a wanted block is counted in downloaded,
// clears "data unchanged since load" and is queued as a Write. Returns false for a block that
// is not wanted (not requested, already received, wrong length); the caller treats it like
// unrequested data.
bool BlockReceived(Engine& engine, Torrent& t, const BlockRequest& request,
                   std::vector<uint8_t> data, PeerRecord& sender);

// A block of `piece` at `begin` arrived after its request was dropped (after a choke, or a
// cancel that crossed it). Kept like a requested block while its piece still wants it (the
// piece's hash check covers it as any other); false when it is not wanted.
bool LateBlockReceived(Engine& engine, Torrent& t, uint32_t piece, uint32_t begin,
                       std::vector<uint8_t> data, PeerRecord& sender);

// Completion of a block's Write.
void BlockWritten(DiskRequest& request);

}  // namespace kv
