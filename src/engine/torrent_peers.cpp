#include "engine/torrent_peers.h"

#include "engine/torrent.h"

namespace kv {

void PeersCloseAll(Torrent& t) {
    (void)t;
}

void PeerConnectionClose(PeerConnection& peer) {
    (void)peer;
}

void PeersChokeAll(Torrent& t) {
    (void)t;
}

void PeersSendHave(Torrent& t, PieceIndex piece) {
    (void)t;
    (void)piece;
}

void PeersCancelBlock(Torrent& t, const BlockRequest& request) {
    (void)t;
    (void)request;
}

void PeersReevaluateInterest(Torrent& t) {
    (void)t;
}

void PeersRecomputeBandwidth(Torrent& t) {
    (void)t;
}

void PeersSecondStep(Torrent& t) {
    (void)t;
}

void PeersMinuteSample(Torrent& t) {
    (void)t;
}

void PeersCloseIdle(Torrent& t, int64_t now) {
    (void)t;
    (void)now;
}

ConnectedPeerCounts PeersCount(const Torrent& t) {
    return {0, static_cast<uint32_t>(t.peers.size())};
}

std::vector<ChokePeerView> PeersChokeViews(const Torrent& t) {
    (void)t;
    return {};
}

void PeerSetChoke(PeerConnection& peer, bool choke) {
    (void)peer;
    (void)choke;
}

void PeerSetOptimistic(PeerConnection& peer, bool on) {
    (void)peer;
    (void)on;
}

void PeerSetOptimisticTurnTaken(PeerConnection& peer, bool on) {
    (void)peer;
    (void)on;
}

}  // namespace kv
