/*
 * Carries the engine's requests out over a torrent's connections and gathers counts, rates and
 * choke views from them. Commands that can close connections go through ForEachPeer, which walks a
 * copy of t.peers and checks each peer's torrent pointer; the read-only functions walk t.peers
 * directly. The single-peer setters let the choker act on peers it picked from PeersChokeViews.
 */
#include "engine/torrent_peers.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/torrent.h"
#include "peer/peer_connection.h"

namespace kv {
namespace {

// Runs f on every connection listed at the start. A connection that f (or what f sets off)
// closes leaves the list at once, but its object lives until the network thread's next
// processing, so the copy stays safe; closed ones are passed over.
template <typename F>
void ForEachPeer(Torrent& t, F&& f) {
    // The walk uses a copy because a Close inside f takes the connection out of t.peers, which
    // would shift a live iteration.
    const PeerList peers = t.peers;
    for (PeerConnection* peer : peers) {
        if (peer->torrent == &t) f(*peer);
    }
}

}  // namespace

void PeersCloseAll(Torrent& t) {
    // This relies on Close removing the connection from t.peers; taking the back each time leaves
    // the others unshifted.
    while (!t.peers.empty())
        t.peers.back()->Close();
}

void PeerConnectionClose(PeerConnection& peer) {
    peer.Close();
}

void PeersChokeAll(Torrent& t) {
    ForEachPeer(t, [](PeerConnection& peer) {
        // The optimistic mark is cleared on every peer during the pause; TorrentUnpause later
        // picks a new one with OptimisticRotate.
        peer.optimistic = false;
        peer.SetChoke(true);
    });
}

void PeersSendHave(Torrent& t, PieceIndex piece) {
    ForEachPeer(t, [&](PeerConnection& peer) {
        if (peer.handshake_completed) peer.SendHave(piece);
    });
}

void PeersCancelBlock(Torrent& t, const BlockRequest& request) {
    ForEachPeer(t, [&](PeerConnection& peer) { peer.CancelBlock(request); });
}

void PeersReevaluateInterest(Torrent& t) {
    ForEachPeer(t, [](PeerConnection& peer) { peer.UpdateInterest(); });
}

void PeersRecomputeBandwidth(Torrent& t) {
    ForEachPeer(t, [](PeerConnection& peer) { peer.RecomputeBandwidth(); });
}

void PeersSecondStep(Torrent& t) {
    ForEachPeer(t, [](PeerConnection& peer) {
        if (peer.handshake_completed) peer.SecondStep();
    });
}

void PeersMinuteSample(Torrent& t) {
    ForEachPeer(t, [](PeerConnection& peer) { peer.MinuteSample(); });
}

void PeersCloseIdle(Torrent& t, int64_t now) {
    ForEachPeer(t, [&](PeerConnection& peer) {
        // The test is strictly more than kPeerIdleSeconds. With 300, a peer last active at 1000 is
        // closed at now 1301 but not at 1300; the widening to int64_t keeps the subtraction
        // signed.
        if (peer.handshake_completed && now - int64_t{peer.last_activity} > kPeerIdleSeconds) {
            peer.Close();
        }
    });
}

ConnectedPeerCounts PeersCount(const Torrent& t) {
    ConnectedPeerCounts counts;
    for (const PeerConnection* peer : t.peers) {
        // A connection still handshaking always counts as other, even if its piece count matches.
        if (peer->handshake_completed && peer->peer_piece_count == t.piece_count) {
            ++counts.seeds;
        } else {
            ++counts.others;
        }
    }
    return counts;
}

PeerRates PeersRates(const Torrent& t) {
    uint64_t down = 0;
    uint64_t up = 0;
    for (const PeerConnection* peer : t.peers) {
        down += ShownDownloadRate(peer->meter);
        up += ShownUploadRate(peer->meter);
    }
    // Rates are summed in 64 bits and then clamped, so they saturate instead of wrapping: two
    // connections at 3,000,000,000 B/s give 4,294,967,295.
    return {static_cast<uint32_t>(std::min<uint64_t>(down, UINT32_MAX)),
            static_cast<uint32_t>(std::min<uint64_t>(up, UINT32_MAX))};
}

PeerRates EngineRates(const Engine& engine) {
    uint64_t down = 0;
    uint64_t up = 0;
    for (const auto& t : engine.torrents) {
        const PeerRates rates = PeersRates(*t);
        down += rates.down;
        up += rates.up;
    }
    // The total is summed from the already clamped per-torrent rates and clamped again.
    return {static_cast<uint32_t>(std::min<uint64_t>(down, UINT32_MAX)),
            static_cast<uint32_t>(std::min<uint64_t>(up, UINT32_MAX))};
}

std::vector<ChokePeerView> PeersChokeViews(const Torrent& t) {
    std::vector<ChokePeerView> views;
    views.reserve(t.peers.size());
    for (PeerConnection* peer : t.peers) {
        // Connecting peers are left out, so the result can be shorter than t.peers.
        if (!peer->handshake_completed) continue;
        ChokePeerView view;
        view.peer = peer;
        view.am_choking = peer->am_choking;
        view.interested = peer->peer_interested;
        view.snubbed = peer->snubbed;
        view.optimistic = peer->optimistic;
        view.optimistic_turn_taken = peer->optimistic_turn_taken;
        view.never_unchoked = peer->never_unchoked;
        view.download_rate = peer->meter.download_average;
        view.upload_rate = peer->meter.upload_average;
        views.push_back(view);
    }
    return views;
}

void PeerSetChoke(PeerConnection& peer, bool choke) {
    peer.SetChoke(choke);
}

void PeerSetOptimistic(PeerConnection& peer, bool on) {
    peer.optimistic = on;
}

void PeerSetOptimisticTurnTaken(PeerConnection& peer, bool on) {
    peer.optimistic_turn_taken = on;
}

}  // namespace kv
