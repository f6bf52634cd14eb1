// A torrent's entry for one known peer address.
//
// Only the fields that the piece picker, piece verification and the peer counts rely on are
// here yet; the address, port, attempts and the rest of the record join this struct together
// with the code that uses them.
//
// Records are owned by their torrent through std::unique_ptr, so a record's address stays
// the same for its whole life: partial pieces hold owner pointers to it. A record must not be
// freed while block_references is above zero.
//
// Threads: network thread or user-interface thread, EngineLock held.
#pragma once

#include <cstdint>

namespace kv {

class PeerConnection;

// A record is banned when its hash failures exceed this: the sixth failed piece it sent
// blocks of.
inline constexpr uint16_t kMaxHashFailures = 5;

struct PeerRecord {
    // The live connection to this address, or null.
    PeerConnection* connection = nullptr;
    // 1 when the connected peer had every piece.
    uint8_t is_seed = 0;
    // Set once hash_failures exceeds kMaxHashFailures; the address is never dialled again.
    uint8_t banned = 0;
    // Failed pieces this peer contributed blocks to.
    uint16_t hash_failures = 0;
    // Received blocks of partial pieces owned by this record (kept by the piece picker).
    int32_t block_references = 0;
};

}  // namespace kv
