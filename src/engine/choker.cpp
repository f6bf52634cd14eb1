#include "engine/choker.h"

#include "engine/torrent.h"

namespace kv {

void ChokeRound(Torrent& t, PeerConnection* peer) {
    (void)peer;
    if (t.state & kStatePaused) return;
}

void OptimisticRotate(Torrent& t) {
    t.optimistic_counter = 0;
}

}  // namespace kv
