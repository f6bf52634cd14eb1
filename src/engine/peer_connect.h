// Outgoing connections from a torrent's peer records, and forgetting old records.
//
// ConnectStep runs once per engine second for a Running, unpaused torrent;
// PeerRecordsExpire once per minute for every torrent. Dialling arrives with the peer
// connections; until then ConnectStep opens nothing. Expiry keeps every record that owns
// received blocks (block_references above 0).
//
// Threads: network thread, EngineLock held.
#pragma once

#include <cstdint>

namespace kv {

struct Engine;
struct Torrent;

void ConnectStep(Engine& engine, Torrent& t);
void PeerRecordsExpire(Torrent& t, int64_t now);

}  // namespace kv
