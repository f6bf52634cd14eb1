// The peer session: what a handshaken PeerConnection says and does. Interest, choking as
// the choker decides, the request pipeline, snubbing, serving the peer's requests from disk,
// have and bitfield messages, super-seeding, and the per-second and per-minute steps.
#include <algorithm>
#include <array>
#include <cstdarg>

#include "engine/block_transfer.h"
#include "engine/choker.h"
#include "engine/engine.h"
#include "engine/peer_record.h"
#include "engine/torrent_disk.h"
#include "engine/torrent_state.h"
#include "net/bandwidth_weights.h"
#include "peer/allowed_fast.h"
#include "peer/metadata_exchange.h"
#include "peer/peer_connection.h"
#include "peer/peer_log.h"
#include "peer/pex_extension.h"
#include "util/random.h"

namespace kv {

// --- Dispatch of received messages -----------------------------------------------------------

bool PeerConnection::Dispatch(WireMessage& message) {
    if (codec_.PiecesUnknown() && DispatchWithoutMetadata(message)) return true;
    switch (message.id) {
        case WireMessageId::kChoke:
            Log(kLogGotChoke, "Got Choke");
            OnChoke();
            return true;
        case WireMessageId::kUnchoke:
            Log(kLogGotChoke, "Got Unchoke");
            OnUnchoke();
            return true;
        case WireMessageId::kInterested:
            Log(kLogGotInterest, "Got Interested");
            OnInterest(true);
            return true;
        case WireMessageId::kNotInterested:
            Log(kLogGotInterest, "Got Not Interested");
            OnInterest(false);
            return true;
        case WireMessageId::kHave:
            return OnHave(message.piece);
        case WireMessageId::kBitfield:
            OnBitfield(message.bitfield);
            return true;
        case WireMessageId::kRequest:
            return OnRequest(message.piece, message.begin, message.length);
        case WireMessageId::kPiece:
            OnPiece(message);
            return true;
        case WireMessageId::kCancel:
            OnCancel(message.piece, message.begin, message.length);
            return true;
        case WireMessageId::kExtended:
            return OnExtended(message);
        case WireMessageId::kHaveAll:
        case WireMessageId::kHaveNone: {
            const bool all = message.id == WireMessageId::kHaveAll;
            Log(kLogFast, all ? "Got Have All" : "Got Have None");
            Bitfield pieces(piece_count);
            if (all) pieces.SetAll();
            OnBitfield(pieces);
            return true;
        }
        case WireMessageId::kReject:
            OnReject(message.piece, message.begin, message.length);
            return true;
        case WireMessageId::kAllowedFast:
            OnAllowedFast(message.piece);
            return true;
        case WireMessageId::kSuggest:
            // Advice about what to download next; the picker's rarest-first order stands.
            Log(kLogFast, "Got Suggest %d", message.piece);
            return true;
        case WireMessageId::kKeepAlive:
            return true;
    }
    return false;
}

void PeerConnection::OnChoke() {
    if (peer_choking) return;
    peer_choking = true;
    if (!fast || allowed_fast_in.empty()) {
        DropOurRequests();
        return;
    }
    // A fast peer still serves the pieces it allowed us; the rest goes back to the picker.
    Torrent& t = *torrent;
    for (size_t i = our_requests.size(); i-- > 0;) {
        const BlockRequest r = our_requests[i];
        if (AllowedFastIn(r.piece.value)) continue;
        our_requests[i] = our_requests.back();
        our_requests.pop_back();
        t.picker.RequestDropped(r.piece, r.block, [&] { return OthersWithRequest(r); });
    }
    if (our_requests.empty()) request_clock = 0;
}

void PeerConnection::OnUnchoke() {
    if (!peer_choking) return;
    peer_choking = false;
    RequestMore();
}

void PeerConnection::OnInterest(bool interested) {
    // A peer that has everything wants nothing of us, whatever it says.
    const bool value = interested && peer_piece_count != piece_count;
    if (value == peer_interested) return;
    peer_interested = value;
    // An unchoked peer that loses interest keeps its slot until the next full round: a
    // downloader whose requests ran out is often interested again a moment later, and a
    // choke and unchoke in between would throw away what was on its way.
    if (!value && !am_choking) return;
    MaybeRerunChoker();
}

void PeerConnection::MaybeRerunChoker() {
    if (torrent != nullptr && !(snubbed && !optimistic)) ChokeRound(*torrent, this);
}

bool PeerConnection::OnHave(uint32_t piece) {
    if (peer_pieces.Get(piece)) {
        Log(kLogGotBadHave, "Got Bad Have %d", piece);
        return true;
    }
    Torrent& t = *torrent;
    t.picker.AvailabilityHave(PieceIndex(piece));
    peer_pieces.Set(piece);
    if (t.picker.requestable().Get(piece)) {
        not_interested_since = 0;  // a pending not interested is off
        if (!am_interested) SetInterested(true);
    }
    have_bytes += t.picker.geometry().PieceSize(PieceIndex(piece));
    CountPieces(peer_piece_count + 1);
    Log(kLogGotHave, "Got Have %d", piece);
    return true;
}

void PeerConnection::OnBitfield(Bitfield& pieces) {
    // A bitfield may come at any time and replaces the previous one. The codec has cleared
    // the bits past the last piece, so only real pieces are counted.
    Torrent& t = *torrent;
    t.picker.AvailabilityAdd(peer_pieces, -1);
    peer_pieces = std::move(pieces);
    t.picker.AvailabilityAdd(peer_pieces, +1);
    UpdateInterest();
    CountPieces(peer_pieces.Count());
}

void PeerConnection::CountPieces(uint32_t n) {
    peer_piece_count = n;
    const bool seed = n == piece_count;
    if (record != nullptr) record->is_seed = seed ? 1 : 0;
    // Two seeds have nothing to say to each other.
    if (seed && TorrentIsComplete(*torrent)) Close();
}

bool PeerConnection::OnRequest(uint32_t piece, uint32_t begin, uint32_t length) {
    // The codec has refused requests outside the piece and of more than a block.
    Torrent& t = *torrent;
    const uint32_t end = begin + length;
    if (!t.picker.have().Get(piece)) {
        Log(kLogBadRequest, "Got PieceRequest i don't have: %d:%d->%d", piece, begin, end);
        return false;
    }
    if ((t.job_flags & kJobSuperSeeding) && static_cast<int32_t>(piece) != offered_piece) {
        Log(kLogBadRequest, "Got Bad Request in SS mode: %d:%d->%d", piece, begin, end);
        return false;
    }
    if (am_choking && !(fast && AllowedFastOut(piece))) {
        Log(kLogBadRequest, "Got Request while choked: %d:%d->%d", piece, begin, end);
        if (fast) SendReject(piece, begin, length);
        return true;
    }
    if (UploadQueueFull()) {
        // Only a fast peer gets here: for others parsing stops while the queue is full
        // (Parse), so it never grows past its bound.
        SendReject(piece, begin, length);
        return true;
    }
    Log(kLogGotRequest, "Got Request: %d:%d->%d", piece, begin, end);
    upload_queue.push_back({piece, begin, length, false});
    Serve();
    return true;
}

void PeerConnection::OnPiece(WireMessage& message) {
    Torrent& t = *torrent;
    const uint32_t length = static_cast<uint32_t>(message.block.size());
    const uint32_t end = message.begin + length;
    auto found = std::find_if(our_requests.begin(), our_requests.end(), [&](const BlockRequest& r) {
        return r.piece.value == message.piece && r.begin == message.begin && r.length == length;
    });
    if (found == our_requests.end()) {
        // Blocks on their way when we dropped the request (the peer choked us, or our cancel
        // crossed the block) still fill their piece: asking for them again would cost a
        // round trip and the bytes a second time.
        if (LateBlockReceived(*engine_, t, message.piece, message.begin, std::move(message.block),
                              *record)) {
            record->downloaded += length;
            Log(kLogGotPiece, "Got Piece (late): %d:%d->%d", message.piece, message.begin, end);
            UpdateInterest();
            return;
        }
        t.wasted_bytes += length;
        Log(kLogGotPieceUnrequested, "Got Piece Unrequested: %d:%d->%d", message.piece,
            message.begin, end);
        return;
    }
    record->downloaded += length;
    Log(kLogGotPiece, "Got Piece: %d:%d->%d", message.piece, message.begin, end);
    const BlockRequest request = *found;
    *found = our_requests.back();
    our_requests.pop_back();
    // The block's buffer goes on to the disk writer as it is.
    if (!BlockReceived(*engine_, t, request, std::move(message.block), *record)) {
        t.wasted_bytes += length;  // an end-game copy that lost the race
    }

    const uint32_t now = EngineNow32();
    if (snubbed && now - request_clock < kUnsnubSeconds) {
        snubbed = false;
        if (peer_interested) ChokeRound(t, this);
    }
    UpdateInterest();
    request_clock = our_requests.empty() ? 0 : now;
    // Each block raises the depth by one, as an acknowledgement widens TCP's window in slow
    // start: the pipeline doubles every round trip and fills a long link within a second,
    // instead of waiting a second for each measurement of the rate. The per-second rule
    // still sets it from the measured rate.
    if (!snubbed && pipeline_depth < kPipelineMax) {
        ++pipeline_depth;
        if (am_interested && MayRequest()) RequestMore();
        return;
    }
    // A peer that delivers faster than the per-second top-up is kept busy.
    TopUpRequests();
}

void PeerConnection::OnCancel(uint32_t piece, uint32_t begin, uint32_t length) {
    const uint32_t end = begin + length;
    auto found =
        std::find_if(upload_queue.begin(), upload_queue.end(), [&](const UploadRequest& u) {
            return u.piece == piece && u.begin == begin && u.length == length;
        });
    if (found == upload_queue.end()) {
        Log(kLogGotCancelUnrequested, "Got Cancel Unrequested: %d:%d->%d", piece, begin, end);
        return;
    }
    Log(kLogGotCancel, "Got Cancel: %d:%d->%d", piece, begin, end);
    // A read on its way finds no request when it returns and its data is freed.
    upload_queue.erase(found);
    UploadQueueShrank();
    // A fast peer learns of every request's end: the block, or a reject.
    if (fast) SendReject(piece, begin, length);
    Serve();
}

// --- The fast extension ---------------------------------------------------------------------

void PeerConnection::OnReject(uint32_t piece, uint32_t begin, uint32_t length) {
    const uint32_t end = begin + length;
    auto found = std::find_if(our_requests.begin(), our_requests.end(), [&](const BlockRequest& r) {
        return r.piece.value == piece && r.begin == begin && r.length == length;
    });
    if (found == our_requests.end()) {
        Log(kLogFast, "Got Reject Unrequested: %d:%d->%d", piece, begin, end);
        return;
    }
    Log(kLogFast, "Got Reject: %d:%d->%d", piece, begin, end);
    // The block is free for any other peer at once; this one is asked again only by the
    // next top-up, so a peer that keeps rejecting is not asked in a tight loop.
    const BlockRequest r = *found;
    *found = our_requests.back();
    our_requests.pop_back();
    torrent->picker.RequestDropped(r.piece, r.block, [&] { return OthersWithRequest(r); });
    if (our_requests.empty()) request_clock = 0;
    UpdateInterest();
}

void PeerConnection::OnAllowedFast(uint32_t piece) {
    Log(kLogFast, "Got Allowed Fast %d", piece);
    if (piece >= piece_count || AllowedFastIn(piece) ||
        allowed_fast_in.size() >= kAllowedFastKept) {
        return;
    }
    allowed_fast_in.push_back(piece);
    if (peer_choking) TopUpRequests();
}

bool PeerConnection::AllowedFastOut(uint32_t piece) const {
    return std::find(allowed_fast_out.begin(), allowed_fast_out.end(), piece) !=
           allowed_fast_out.end();
}

bool PeerConnection::AllowedFastIn(uint32_t piece) const {
    return std::find(allowed_fast_in.begin(), allowed_fast_in.end(), piece) !=
           allowed_fast_in.end();
}

bool PeerConnection::MayRequest() const {
    return !peer_choking || (fast && !allowed_fast_in.empty());
}

void PeerConnection::SendReject(uint32_t piece, uint32_t begin, uint32_t length) {
    Log(kLogFast, "Send Reject %d:%d->%d", piece, begin, begin + length);
    SendMessageBytes(WireMessageId::kReject, EncodeReject(piece, begin, length));
}

void PeerConnection::RejectUploadQueue() {
    // Reads still on their way find no request when they return; their data is freed.
    const size_t before = upload_queue.size();
    std::deque<UploadRequest> kept;
    for (const UploadRequest& u : upload_queue) {
        if (AllowedFastOut(u.piece)) {
            kept.push_back(u);
        } else {
            SendReject(u.piece, u.begin, u.length);
        }
    }
    upload_queue = std::move(kept);
    if (upload_queue.size() != before) UploadQueueShrank();
}

void PeerConnection::SendAllowedFast() {
    const Torrent& t = *torrent;
    allowed_fast_out =
        AllowedFastSet(remote_address, t.info_hash, piece_count, kAllowedFastOffered);
    for (uint32_t piece : allowed_fast_out) {
        if (!t.picker.have().Get(piece)) continue;  // offered once we have it (SendHave)
        Log(kLogFast, "Send Allowed Fast %d", piece);
        SendMessageBytes(WireMessageId::kAllowedFast,
                         EncodePieceMessage(WireMessageId::kAllowedFast, piece));
    }
}

// --- Interest and choking -------------------------------------------------------------------

void PeerConnection::UpdateInterest() {
    if (torrent == nullptr) return;
    const Torrent& t = *torrent;
    const bool paused = t.state & kStatePaused;
    const bool want = !paused && (!our_requests.empty() || t.picker.PeerHasWanted(peer_pieces));
    if (want || paused || !am_interested) {
        not_interested_since = 0;
        SetInterested(want);
        return;
    }
    // Nothing wanted right now. The peer's haves are held a moment and often bring something
    // new: not interested goes out only once nothing was wanted for a while, so that the
    // peer does not choke and unchoke us in between.
    const uint32_t now = EngineNow32();
    if (not_interested_since == 0) {
        not_interested_since = now;
    } else if (now - not_interested_since >= kNotInterestedDelaySeconds) {
        not_interested_since = 0;
        SetInterested(false);
        return;
    }
    RecomputeBandwidth();
}

void PeerConnection::SetInterested(bool interested) {
    if (interested != am_interested) {
        am_interested = interested;
        if (handshake_completed) {
            const WireMessageId id =
                interested ? WireMessageId::kInterested : WireMessageId::kNotInterested;
            Log(kLogSendInterest, interested ? "Send Interested" : "Send Not Interested");
            SendMessageBytes(id, EncodeState(id));
        }
    }
    RecomputeBandwidth();
}

void PeerConnection::SetChoke(bool choke) {
    if (choke == am_choking) return;
    am_choking = choke;
    if (!handshake_completed || tearing_down_) return;
    if (choke) {
        if (!fast) DropUploadQueue();
        Log(kLogSendChoke, "Send Choke");
        SendMessageBytes(WireMessageId::kChoke, EncodeState(WireMessageId::kChoke));
        if (fast) RejectUploadQueue();
    } else {
        never_unchoked = false;
        Log(kLogSendChoke, "Send Unchoke");
        SendMessageBytes(WireMessageId::kUnchoke, EncodeState(WireMessageId::kUnchoke));
    }
}

void PeerConnection::RecomputeBandwidth() {
    if (torrent == nullptr) return;
    Torrent& t = *torrent;
    SetBandwidthWeights(meter, t.bandwidth_priority, am_interested, &t.rate_limiter);
}

// --- Our requests ---------------------------------------------------------------------------

void PeerConnection::RequestMore() {
    Torrent& t = *torrent;
    if (our_requests.size() >= pipeline_depth) return;
    // In end-game a peer gets one duplicate at a time.
    if (!our_requests.empty() && t.picker.in_end_game()) return;
    std::array<BlockRequest, kPipelineMax> picked;
    const size_t room = pipeline_depth - our_requests.size();
    // While the peer chokes us, only its allowed fast pieces may be asked for.
    Bitfield allowed;
    if (peer_choking) {
        if (!MayRequest()) return;
        allowed = Bitfield(piece_count);
        for (uint32_t piece : allowed_fast_in)
            allowed.Assign(piece, peer_pieces.Get(piece));
    }
    const Bitfield& from = peer_choking ? allowed : peer_pieces;
    const uint32_t n = t.picker.PickBlocks(from, std::span(picked.data(), room));
    if (n == 0) return;
    const uint32_t now = EngineNow32();
    if (request_clock == 0) request_clock = now;
    last_activity = now;
    for (uint32_t i = 0; i < n; ++i) {
        const BlockRequest& r = picked[i];
        our_requests.push_back(r);
        Log(kLogRequesting, "Requesting %d: %d->%d", r.piece.value, r.begin, r.length);
        SendMessageBytes(WireMessageId::kRequest, EncodeRequest(r));
    }
}

void PeerConnection::TopUpRequests() {
    if (am_interested && MayRequest() && our_requests.size() <= pipeline_depth / 2u) {
        RequestMore();
    }
}

uint32_t PeerConnection::OthersWithRequest(const BlockRequest& request) const {
    uint32_t n = 0;
    for (const PeerConnection* other : torrent->peers) {
        if (other != this && other->HasRequest(request.piece, request.block)) ++n;
    }
    return n;
}

void PeerConnection::DropOurRequests() {
    Torrent& t = *torrent;
    while (!our_requests.empty()) {
        const BlockRequest r = our_requests.back();
        our_requests.pop_back();
        t.picker.RequestDropped(r.piece, r.block, [&] { return OthersWithRequest(r); });
    }
    request_clock = 0;
}

bool PeerConnection::HasRequest(PieceIndex piece, BlockIndex block) const {
    return std::any_of(our_requests.begin(), our_requests.end(),
                       [&](const BlockRequest& r) { return r.piece == piece && r.block == block; });
}

void PeerConnection::CancelBlock(const BlockRequest& request) {
    auto found = std::find_if(our_requests.begin(), our_requests.end(), [&](const BlockRequest& r) {
        return r.piece == request.piece && r.block == request.block;
    });
    if (found == our_requests.end()) return;
    Log(kLogCancelling, "Cancelling %d: %d->%d", found->piece.value, found->begin, found->length);
    SendMessageBytes(WireMessageId::kCancel, EncodeCancel(*found));
    *found = our_requests.back();
    our_requests.pop_back();
}

// --- Serving the peer's requests ------------------------------------------------------------

void PeerConnection::DropUploadQueue() {
    // Reads still on their way find no request when they return; their data is freed.
    upload_queue.clear();
    UploadQueueShrank();
}

void PeerConnection::UploadQueueShrank() {
    // Parsing stopped at a full queue and the bytes after it wait in the receive queue.
    if (HasFlag(kSocketReceivePaused) && !UploadQueueFull()) flags |= kSocketNeedsProcessing;
}

void PeerConnection::Serve() {
    if (torrent == nullptr || upload_queue.empty()) return;
    // About a second of the peer's upload rate is read ahead, three while the socket takes
    // more.
    uint64_t rate = meter.upload_average;
    if (HasFlag(kSocketWritable)) rate *= 3;
    if (send_queue.size() >= std::max<uint64_t>(rate, 2048)) return;
    int64_t left = static_cast<int64_t>(std::clamp<uint64_t>(rate, kReadAheadMin, kReadAheadMax));
    for (UploadRequest& u : upload_queue) {
        if (!u.read_pending) IssueRead(u);
        left -= u.length;
        if (left <= 0) break;
    }
}

void PeerConnection::IssueRead(UploadRequest& u) {
    Torrent& t = *torrent;
    auto read =
        TorrentDiskRequest(*engine_, t, DiskRequestKind::Read, &PeerConnection::ReadFinished);
    read->offset = t.picker.geometry().PieceOffset(PieceIndex(u.piece)) + u.begin;
    read->length = static_cast<int32_t>(u.length);
    read->extra1 = static_cast<uintptr_t>(serial);
    engine_->disk.Submit(std::move(read));
    u.read_pending = true;
}

void PeerConnection::ReadFinished(DiskRequest& request) {
    Torrent& t = RequestTorrent(request);
    for (PeerConnection* connection : t.peers) {
        if (connection->serial == request.extra1) {
            connection->ReadDone(request);
            return;
        }
    }
    // The connection is gone; the buffer goes with the request.
}

void PeerConnection::ReadDone(DiskRequest& request) {
    Torrent& t = *torrent;
    auto found =
        std::find_if(upload_queue.begin(), upload_queue.end(), [&](const UploadRequest& u) {
            return u.read_pending && u.length == static_cast<uint32_t>(request.length) &&
                   t.picker.geometry().PieceOffset(PieceIndex(u.piece)) + u.begin == request.offset;
        });
    // Cancelled or choked meanwhile: the data is not wanted any more.
    if (found == upload_queue.end()) return;
    if (request.error != kErrSuccess || request.buffer.size() != found->length) {
        upload_queue.erase(found);
        UploadQueueShrank();
        TorrentSetErrorCode(*engine_, t,
                            request.error != kErrSuccess ? request.error : kErrNotFound,
                            request.error_text);
        return;
    }
    const UploadRequest u = *found;
    upload_queue.erase(found);
    UploadQueueShrank();
    const uint32_t now = EngineNow32();
    record->uploaded += u.length;
    last_activity = now;
    // The header, then the disk buffer itself: no copy of the block. A piece ends any hold.
    SendMessageBytes(WireMessageId::kPiece, EncodePieceHeader(u.piece, u.begin, u.length));
    SendBlock(std::move(request.buffer));
    Log(kLogSendingPiece, "Sending Piece %d:%d->%d", u.piece, u.begin, u.begin + u.length);
    t.uploaded += u.length;
    last_send_time = now;
    Serve();
}

// --- Have and bitfield ----------------------------------------------------------------------

void PeerConnection::SendHave(PieceIndex piece) {
    Log(kLogSendHave, "Send Have %d", piece.value);
    SendMessageBytes(WireMessageId::kHave, EncodeHave(piece.value));
    // A piece of the fast peer's allowed set can be asked for now that we have it.
    if (fast && AllowedFastOut(piece.value)) {
        Log(kLogFast, "Send Allowed Fast %d", piece.value);
        SendMessageBytes(WireMessageId::kAllowedFast,
                         EncodePieceMessage(WireMessageId::kAllowedFast, piece.value));
    }
}

void PeerConnection::SendBitfield() {
    Torrent& t = *torrent;
    const bool super_seeding = t.job_flags & kJobSuperSeeding;
    if (super_seeding || t.picker.pieces_had() == 0) {
        // A fast peer is told that nothing is coming instead of guessing from silence.
        if (fast) {
            Log(kLogFast, "Send Have None");
            SendMessageBytes(WireMessageId::kHaveNone, EncodeState(WireMessageId::kHaveNone));
        }
        // Super-seeding hands out pieces one by one; an allowed set would bypass that.
        if (fast && !super_seeding) SendAllowedFast();
        return;
    }
    if (fast && TorrentIsComplete(t) && !engine_->config.peer_lazy_bitfield) {
        Log(kLogFast, "Send Have All");
        SendMessageBytes(WireMessageId::kHaveAll, EncodeState(WireMessageId::kHaveAll));
        SendAllowedFast();
        return;
    }
    Bitfield pieces = t.picker.have();
    // The lazy form leaves some pieces out of the bitfield and announces them by have right
    // after, so the bitfield alone does not show a complete copy.
    std::vector<uint32_t> hidden;
    if (engine_->config.peer_lazy_bitfield) {
        for (int draw = 0; draw < kLazyDraws; ++draw) {
            const uint32_t p = RandomNext() % piece_count;
            if (!pieces.Get(p)) continue;
            pieces.Clear(p);
            hidden.push_back(p);
            if (hidden.size() == kLazyPieces) break;
        }
    }
    SendMessageBytes(WireMessageId::kBitfield, EncodeBitfield(pieces));
    for (auto p = hidden.rbegin(); p != hidden.rend(); ++p)
        SendHave(PieceIndex(*p));
    // After the haves: the set is not known to them yet, so no piece is offered twice.
    if (fast) SendAllowedFast();
}

// --- Periodic steps -------------------------------------------------------------------------

void PeerConnection::SecondStep() {
    if (torrent == nullptr || !handshake_completed) return;
    Torrent& t = *torrent;
    const uint32_t now = EngineNow32();

    if (!TorrentHasMetadata(t)) MetadataSecondStep(*this);
    TopUpRequests();
    if (not_interested_since != 0) UpdateInterest();
    RecomputeBandwidth();
    if (now - last_send_time >= kKeepAliveSeconds) SendKeepAlive();
    if (!snubbed && request_clock != 0 && now - request_clock >= kSnubSeconds) {
        snubbed = true;
        if (peer_interested) ChokeRound(t, this);
    }
    if (!upload_queue.empty()) Serve();
    if (snubbed) {
        pipeline_depth = 1;
    } else {
        const uint64_t depth = uint64_t{meter.download_average} * kPipelineSeconds / kBlockSize;
        pipeline_depth =
            static_cast<uint8_t>(std::clamp<uint64_t>(depth, kPipelineMin, kPipelineMax));
    }
    if (hold.Tick()) {
        Log(kLogAggregation, "Sending %d bytes of aggregated data",
            static_cast<int>(send_queue.size()));
        SyncHold();
    }
    if (record != nullptr) PeerRecordResolve(*engine_, *record);
    PexSecondStep(*this, now);
    SuperSeedStep();
}

void PeerConnection::SuperSeedStep() {
    if (torrent == nullptr) return;
    Torrent& t = *torrent;
    if (!(t.job_flags & kJobSuperSeeding)) return;
    if (offered_piece < 0) {
        if ((RandomNext() & 0xFF) >= 25) return;
    } else {
        const PieceIndex offered(static_cast<uint32_t>(offered_piece));
        // Wait until the peer has it and someone else got it from the peer.
        if (!peer_pieces.Get(offered.value) || t.picker.Availability(offered) <= 1) return;
    }
    std::vector<int32_t> offered_elsewhere;
    for (const PeerConnection* other : t.peers) {
        if (other != this) offered_elsewhere.push_back(other->offered_piece);
    }
    offered_piece = t.picker.SuperSeedPick(peer_pieces, offered_elsewhere);
    if (offered_piece < 0) return;
    SendHave(PieceIndex(static_cast<uint32_t>(offered_piece)));
    hold.countdown = 1;
    hold.held = true;
    SyncHold();
}

void PeerConnection::MinuteSample() {
    const float sample = static_cast<float>(have_bytes) / 60.0f;
    if (rate_samples < 2) {
        peer_download_rate = sample;
        ++rate_samples;
    } else {
        peer_download_rate = peer_download_rate * 2.0f / 3.0f + sample / 3.0f;
    }
    have_bytes = 0;
}

}  // namespace kv
