// What the engine asks of a torrent's connected peers.
//
// The torrent's `peers` array lists its connections (peer/peer_connection.h), connecting
// ones included; the peer sessions carry out each of these requests on their connection. A
// connection closed on the way (a seed meeting a seed, a ban) leaves the array at once; the
// walks here pass over it.
//
// Threads: EngineLock held.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/block_geometry.h"

namespace kv {

struct Engine;
struct Torrent;
class PeerConnection;

// Closes every connection of the torrent (stop, shutdown).
void PeersCloseAll(Torrent& t);
// Closes one connection (a banned record's).
void PeerConnectionClose(PeerConnection& peer);
// Pause: clear every optimistic mark and choke every peer.
void PeersChokeAll(Torrent& t);
// A verified piece: tell every connected peer.
void PeersSendHave(Torrent& t, PieceIndex piece);
// End-game: the block arrived; cancel it at every peer that still has it outstanding.
void PeersCancelBlock(Torrent& t, const BlockRequest& request);
// The requestable set changed: every peer re-evaluates our interest.
void PeersReevaluateInterest(Torrent& t);
// The torrent's bandwidth priority changed: every connection recomputes its weights.
void PeersRecomputeBandwidth(Torrent& t);
// Once per engine second for a Running torrent.
void PeersSecondStep(Torrent& t);
// Once per minute: the peers' download-rate sample.
void PeersMinuteSample(Torrent& t);
// Once per minute: close handshaken connections idle for more than 300 seconds.
void PeersCloseIdle(Torrent& t, int64_t now);

// Handshaken connections whose peer has every piece are seeds; all others count as others.
struct ConnectedPeerCounts {
    uint32_t seeds = 0;
    uint32_t others = 0;
};
ConnectedPeerCounts PeersCount(const Torrent& t);

// The torrent's rates: the sums of its connections' shown rates (ShownDownloadRate, 0 for a
// connection that moved nothing for a few seconds), connecting ones included, in bytes per
// second (cut to 32 bits).
struct PeerRates {
    uint32_t down = 0;
    uint32_t up = 0;
};
PeerRates PeersRates(const Torrent& t);
// The sums over every listed torrent: what the status bar and the tray show as totals, so
// they are always the sum of the rows.
PeerRates EngineRates(const Engine& engine);

// One connection as the choker sees it. The rates are the connection's averages in bytes
// per second: download = received from the peer, upload = sent to it.
struct ChokePeerView {
    PeerConnection* peer = nullptr;
    bool am_choking = true;
    bool interested = false;  // the peer is interested in us
    bool snubbed = false;
    bool optimistic = false;
    bool optimistic_turn_taken = false;
    bool never_unchoked = true;
    uint32_t download_rate = 0;
    uint32_t upload_rate = 0;
};
// Every connection of the torrent that has completed its handshake, in `peers` order. The
// choker decides on these; the queue manager sums their rates to tell slow torrents.
std::vector<ChokePeerView> PeersChokeViews(const Torrent& t);
// Chokes or unchokes the connection; nothing when unchanged.
void PeerSetChoke(PeerConnection& peer, bool choke);
// Sets or clears the connection's optimistic mark (the choke state is left alone).
void PeerSetOptimistic(PeerConnection& peer, bool on);
// Sets or clears the mark that the connection had its turn in the current optimistic rotation.
void PeerSetOptimisticTurnTaken(PeerConnection& peer, bool on);

}  // namespace kv
