// Finding the sender of a bad block.
//
// A piece that fails its hash check with blocks from one peer proves that peer wrong. With
// several contributors it proves nothing about any single one of them, so the failure is
// remembered instead: for every block, who sent it and the SHA-1 of what was sent. Once the
// piece verifies, its blocks are known good, and every remembered block whose digest differs
// names a peer that sent corrupt data. Each such peer is blamed once per failure it took part
// in; a peer whose blocks all matched is never blamed for sharing a piece with a corrupt one.
//
// Threads: network thread, EngineLock held. Pure: no I/O, nothing outside the arguments.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/sha1.h"

namespace kv {

struct PeerRecord;

// One block of a piece that failed its hash check. The sender's record is kept alive by its
// block_references while the piece remembers it.
struct SuspectBlock {
    uint32_t failure = 0;  // which failure of the piece the block belonged to
    uint32_t block = 0;
    PeerRecord* sender = nullptr;
    Sha1Digest digest{};
};

// Failures of one piece remembered at most; an older one is forgotten when a newer one comes.
inline constexpr uint32_t kMaxRememberedFailures = 4;

// The records to blame now that the piece verified with these block digests (indexed by
// block): for each remembered failure, every distinct sender with at least one block that
// differs. A record appears once per failure it corrupted.
std::vector<PeerRecord*> CorruptSenders(std::span<const SuspectBlock> suspects,
                                        std::span<const Sha1Digest> good_digests);

}  // namespace kv
