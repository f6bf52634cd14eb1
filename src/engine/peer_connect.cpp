#include "engine/peer_connect.h"

#include "engine/engine.h"

namespace kv {

void ConnectStep(Engine& engine, Torrent& t) {
    (void)engine;
    (void)t;
}

void PeerRecordsExpire(Torrent& t, int64_t now) {
    (void)t;
    (void)now;
}

}  // namespace kv
