// Upload slots: which interested peers a torrent uploads to.
//
// The per-torrent tick runs the full choke round every 10 seconds and the optimistic
// rotation every 30; TorrentUnpause runs both at once; a peer session asks for the update
// of one connection when that peer's interest or snubbed state changed. The decisions are
// made on the connections' views (choke_policy.h) and carried out through the connection
// actions of torrent_peers.h.
//
// The settings come from the engine configuration (regular slots, extra slots on, the
// extra-slot chance and maximum) and the global upload limit and rate (global_upload.h).
//
// Threads: EngineLock held.
#pragma once

namespace kv {

struct Torrent;
class PeerConnection;

// peer null: the full round (extra slots and the torrent's upload slots are recomputed);
// otherwise the update after that peer's interest or snubbed state changed. Does nothing on
// a Paused torrent.
void ChokeRound(Torrent& t, PeerConnection* peer);

// Gives the optimistic slot to the next interested peer; resets the optimistic counter.
void OptimisticRotate(Torrent& t);

}  // namespace kv
