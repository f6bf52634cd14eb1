// Upload slots: which interested peers a torrent uploads to.
//
// The per-torrent tick runs the full choke round every 10 seconds and the optimistic
// rotation every 30; TorrentUnpause runs both at once. The ranking and the slot decisions
// arrive with the peer sessions; until then a round decides nothing.
//
// Threads: EngineLock held.
#pragma once

namespace kv {

struct Torrent;
class PeerConnection;

// peer null: the full round; otherwise the update after that peer's interest or snubbed
// state changed. Does nothing on a Paused torrent.
void ChokeRound(Torrent& t, PeerConnection* peer);

// Gives the optimistic slot to the next interested peer; resets the optimistic counter.
void OptimisticRotate(Torrent& t);

}  // namespace kv
