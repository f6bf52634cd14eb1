// A torrent's entry for one known peer address.
//
// Only the part the piece picker relies on is here yet: the count of received blocks of
// partial pieces that name this record as their owner. The record must not be freed while
// that count is above zero, and its address must stay stable for as long (records are held
// by pointer, never moved). The address, port, attempts, ban state and the rest of the
// record's fields join this struct together with the code that uses them.
#pragma once

#include <cstdint>

namespace kv {

struct PeerRecord {
    // Received blocks of partial pieces owned by this record (kept by the piece picker).
    int32_t block_references = 0;
};

}  // namespace kv
