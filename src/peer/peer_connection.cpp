/*
 * Runs one peer connection from dialling or accepting, through the handshakes, to the message loop
 * and teardown. OnData steps protocol_state: outgoing sockets connect and send our handshake,
 * while incoming ones classify their first bytes and hand HTTP to the tracker. Parse feeds
 * received bytes to the codec and routes its events to the handshake handlers and Dispatch. Attach
 * lists the connection in its torrent, and Detach undoes that along with the attempt and half-open
 * counts. Close and Drop end a connection with and without that detaching. The half-open list, the
 * serial counter and the global counters are shared by all connections.
 */
#include "peer/peer_connection.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include "engine/choker.h"
#include "engine/engine.h"
#include "engine/own_address.h"
#include "engine/peer_connect.h"
#include "engine/peer_record.h"
#include "engine/torrent_list.h"
#include "net/connection_limits.h"
#include "peer/peer_log.h"
#include "peer/tracker_hand_over.h"
#include "util/ipv4.h"
#include "util/log_store.h"
#include "util/str_format.h"

namespace kv {
namespace {

// Pre-incremented in the constructor, so the first connection gets serial 1 and no constructed
// connection keeps 0.
uint64_t g_next_serial = 0;  // EngineLock

// Accepted connections waiting for their handshake, oldest first. EngineLock.
std::vector<PeerConnection*>& HalfOpenList() {
    // AdoptIncoming appends and the eviction in PeerConnectionAccept takes the front, which keeps
    // the list oldest first.
    static std::vector<PeerConnection*> list;
    return list;
}

}  // namespace

PeerConnection::PeerConnection(NetworkThread& net, Engine& engine)
    : NetSocket(net), engine_(&engine), codec_(WireCodec::Incoming()) {
    ++GlobalConnectionCounters().peer_connections;
    // This is the state OnError moves to. It starts at 99 and is switched to 98 only while an
    // outgoing connect is pending.
    error_protocol_state = kPeerFailed;
    paced_by_disk = true;  // received blocks are written to disk
    serial = ++g_next_serial;
    last_activity = EngineNow32();
    last_send_time = last_activity;
}

PeerConnection::~PeerConnection() {
    // Detach is harmless after Close: each of its parts checks attempt_counted, half_open_, record
    // or torrent first.
    Detach();
    --GlobalConnectionCounters().peer_connections;
}

// --- NetSocket operations ------------------------------------------------------------------

void PeerConnection::Destroy(bool delete_self) {
    // Detaching before the base teardown keeps the torrent's list and the record from pointing at
    // a socket being destroyed.
    Detach();
    NetSocket::Destroy(delete_self);
}

bool PeerConnection::Process() {
    if (NetSocket::Process()) return true;
    // Parsing caught up with what was received while the upload queue was full: read on
    // at the next pass; the system will not report the waiting bytes again.
    if (reading_resumed_) {
        reading_resumed_ = false;
        flags |= kSocketNeedsProcessing;
    }
    return false;
}

void PeerConnection::OnSent() {
    if (!upload_queue.empty()) Serve();
}

// The one timer serves whichever time-out the current state set: connect, handshake, idle or
// request.
void PeerConnection::OnTimer() {
    OnError(kErrTimedOut);
}

bool PeerConnection::OnData() {
    // The peer has stopped sending: nothing is worth holding back for it any more, and its
    // end is reported once the queue has drained.
    if (state == SocketState::kEndOfStream && hold.held) {
        hold = SendHold{};
        SyncHold();
    }
    switch (protocol_state) {
        case kPeerNewOutgoing:
            error_protocol_state = kPeerConnectFailed;
            // The connect timer covers both the connect and the handshake reply. Only
            // kPeerConnected resets the error state to 99.
            SetTimer(kPeerConnectTimeout);
            remote_address = record->address;
            Log(kLogConnecting, "Connecting: port %d", int{record->port});
            protocol_state = kPeerConnected;
            // A failure here arrives through OnError, which moves on to state 98.
            Connect(remote_address, record->port);
            return true;
        case kPeerConnected:
            // Now connected, the attempt no longer counts against the attempts allowance.
            UncountAttempt();
            OwnAddressLearn(*engine_, LocalAddress());
            SendHandshake();
            RecomputeBandwidth();
            error_protocol_state = kPeerFailed;
            protocol_state = kPeerHandshakeReply;
            return true;
        case kPeerConnectFailed:
            UncountAttempt();
            // Refused and unanswered addresses run out of tries sooner.
            if (record != nullptr && !record->by_hand &&
                (last_error == kErrConnectionRefused || last_error == kErrTimedOut)) {
                // These two errors add 2 to attempts here. Peers given by hand are exempt.
                record->attempts = static_cast<uint16_t>(record->attempts + 2);
            }
            Failed();
            return false;
        case kPeerFailed:
            Failed();
            return false;
        case kPeerNewIncoming:
            // The handshake timer is set only once; later first-bytes passes fall straight into
            // OnFirstBytes.
            SetTimer(kPeerHandshakeTimeout);
            protocol_state = kPeerIncomingFirstBytes;
            [[fallthrough]];
        case kPeerIncomingFirstBytes:
            return OnFirstBytes();
        case kPeerHandshakeReply:
        case kPeerIncomingHeader:
        case kPeerIncomingPeerId:
        case kPeerLength:
        case kPeerMessage:
            return Parse();
        default:
            return false;
    }
}

// --- Opening -------------------------------------------------------------------------------

void PeerConnection::Attach(Torrent& t) {
    // list_index records the slot so Detach can remove the connection by swapping with the last
    // entry.
    torrent = &t;
    list_index = static_cast<int32_t>(t.peers.size());
    t.peers.push_back(this);
    piece_count = t.piece_count;
    // An empty map sized to the torrent's piece count; Detach subtracts it from availability
    // again.
    peer_pieces = Bitfield(piece_count);
}

void PeerConnection::StartOutgoing(Torrent& t, PeerRecord& peer) {
    Attach(t);
    codec_ = WireCodec::Outgoing(t.picker.geometry());
    // Without metadata the piece count is not known yet. MetadataArrived fills it in later.
    if (!TorrentHasMetadata(t)) codec_.SetPiecesUnknown();
    record = &peer;
    peer.connection = this;
    // Paired with UncountAttempt, which undoes both counters exactly once.
    attempt_counted = true;
    ++GlobalConnectionCounters().connection_attempts;
    ++t.connects_opened;
    protocol_state = kPeerNewOutgoing;
    // Asks for a processing pass, so OnData runs state 0 and starts the connect.
    flags |= kSocketNeedsProcessing;
}

void PeerConnection::AdoptIncoming(int accepted_handle, uint32_t address) {
    remote_address = address;
    protocol_state = kPeerNewIncoming;
    HalfOpenList().push_back(this);
    // half_open_ is set only together with the push_back above, so LeaveHalfOpen always finds the
    // entry.
    half_open_ = true;
    ++GlobalConnectionCounters().incoming_half_open;
    Adopt(accepted_handle);
    OwnAddressLearn(*engine_, LocalAddress());
}

PeerConnection* PeerConnectionAccept(NetworkThread& net, Engine& engine, int handle,
                                     uint32_t address) {
    // Sockets that connect and say nothing must not keep peers that hand-shake out: the
    // oldest of those waiting makes room.
    while (IncomingHalfOpenFull(GlobalConnectionCounters(), EngineConnectionLimits(engine)) &&
           !HalfOpenList().empty()) {
        PeerConnection* oldest = HalfOpenList().front();
        oldest->Log(kLogConnection, "Disconnect: Handshake crowded out");
        oldest->Close();
    }
    auto* connection = new PeerConnection(net, engine);
    // Registered before adopting the handle, so the socket table holds the connection before any
    // event can arrive for it.
    connection->Register();
    connection->AdoptIncoming(handle, address);
    return connection;
}

bool PeerConnection::OnFirstBytes() {
    uint8_t first[4];
    // With fewer than four bytes the state stays 104, and the next data event tries again.
    if (!receive_queue.Peek(first, sizeof first)) return false;
    if (ClassifyIncomingBytes(first) == IncomingKind::kHttp) {
        // Not a peer: the embedded tracker answers it, even when the peer limit is reached.
        TrackerConnectionHandOver(*this, remote_address);
        // Drop, not Close: the connection is attached to no torrent or record yet.
        Drop();
        return false;
    }
    if (!IncomingPeerAllowed(GlobalConnectionCounters(), EngineConnectionLimits(*engine_))) {
        Drop();
        return false;
    }
    protocol_state = kPeerIncomingHeader;
    return Parse();
}

bool PeerConnection::OnIncomingInfoHash() {
    Torrent* t = TorrentFindRunning(*engine_, codec_.Handshake().info_hash);
    if (t == nullptr) {
        Log(kLogConnection, "Disconnect: No such torrent");
        Drop();
        return false;
    }
    // Checked again: while it sent its handshake, others may have taken the last places.
    const ConnectionLimits limits = EngineConnectionLimits(*engine_);
    if (!IncomingPeerAllowed(GlobalConnectionCounters(), limits) ||
        !IncomingTorrentPeerAllowed(static_cast<int32_t>(t->peers.size()), limits)) {
        Drop();
        return false;
    }
    // Attach must come first because SendHandshake reads torrent->info_hash.
    Attach(*t);
    SendHandshake();
    codec_.AcceptTorrent(t->picker.geometry());
    if (!TorrentHasMetadata(*t)) codec_.SetPiecesUnknown();
    protocol_state = kPeerIncomingPeerId;
    return true;
}

bool PeerConnection::OnIncomingPeerId() {
    if (codec_.Handshake().peer_id == engine_->peer_id) {
        // We dialled ourselves: the address we came from is ours.
        OwnAddressLearn(*engine_, remote_address);
        Log(kLogConnection, "Disconnect: Own connection");
        Close();
        return false;
    }
    // The port is unknown for an accepted peer, hence -1. A null, already connected or banned
    // record means a duplicate or unwanted peer.
    PeerRecord* found = PeerRecordAdd(*torrent, &codec_.Handshake().peer_id, std::nullopt,
                                      remote_address, -1, PeerSource::kIncoming);
    if (found == nullptr || found->connection != nullptr || found->banned) {
        // Close rather than Drop, since the connection is now attached. Detach also leaves the
        // half-open list.
        Close();
        return false;
    }
    record = found;
    found->connection = this;
    found->last_error = kErrSuccess;
    accepted = true;
    CompleteHandshake();
    return true;
}

bool PeerConnection::OnHandshakeReply() {
    const WireHandshake& reply = codec_.Handshake();
    switch (CheckOutgoingHandshake(reply, torrent->info_hash, engine_->peer_id)) {
        case HandshakeVerdict::kInvalidHeader:
            Log(kLogConnection, "%s", std::string(kLogInvalidHeader).c_str());
            Close();
            return false;
        case HandshakeVerdict::kOwnPeerId:
            // We dialled ourselves; never again through this address.
            OwnAddressLearn(*engine_, remote_address);
            // Banning the record stops it being dialled again, since the address turned out to be
            // ours.
            record->banned = 1;
            Close();
            return false;
        case HandshakeVerdict::kAccept:
            break;
    }
    ++GlobalConnectionCounters().outgoing_handshakes;
    // A peer that restarted has a new id: the record now knows that one.
    record->peer_id = reply.peer_id;
    record->has_peer_id = 1;
    // A completed handshake clears the failure count that makes retries give up.
    record->attempts = 0;
    record->last_error = kErrSuccess;
    CompleteHandshake();
    return true;
}

void PeerConnection::CompleteHandshake() {
    // From here on the connection no longer counts against the bound on accepted connections
    // awaiting a handshake.
    LeaveHalfOpen();
    handshake_completed = true;
    fast = codec_.Fast();
    Log(kLogConnection, "%s", std::string(kLogHandshakeCompleted).c_str());
    // The bitfield goes out before the extended handshake because the protocol allows a bitfield
    // only as the first message after the handshake.
    SendBitfield();
    if (codec_.PeerOffersExtensions()) SendExtendedHandshake();
    RecomputeBandwidth();
    protocol_state = kPeerLength;
    SetTimer(kPeerIdleTimeout);
}

// --- Receiving ------------------------------------------------------------------------------

bool PeerConnection::Parse() {
    if (protocol_state == kPeerLength || protocol_state == kPeerMessage) {
        // Any received data restarts the timer. With requests outstanding the peer gets 40 seconds
        // instead of 200.
        SetTimer(our_requests.empty() ? kPeerIdleTimeout : kPeerRequestTimeout);
    }
    for (;;) {
        // A fast peer keeps being parsed, because its surplus requests are rejected instead of
        // left waiting.
        if (!fast && UploadQueueFull()) {
            // No more requests fit: the rest waits, and nothing more is read meanwhile.
            flags |= kSocketReceivePaused;
            return false;
        }
        const std::span<const uint8_t> input = receive_queue.Front();
        const WireStep step = codec_.Step(input);
        Consume(step.consumed);
        switch (step.event) {
            case WireEvent::kNeedMore:
                // The codec emptied the front buffer. If more buffers are queued, it goes on with
                // the next one.
                if (!receive_queue.empty()) continue;
                if (protocol_state == kPeerLength || protocol_state == kPeerMessage) {
                    // Records whether parsing stopped at a message boundary (3) or inside a
                    // message (4).
                    protocol_state = codec_.BetweenMessages() ? kPeerLength : kPeerMessage;
                }
                if (HasFlag(kSocketReceivePaused)) {
                    flags &= static_cast<uint8_t>(~kSocketReceivePaused);
                    // Process sees this flag and schedules one more pass, because the system will
                    // not signal the bytes it already holds.
                    reading_resumed_ = true;
                }
                return false;
            case WireEvent::kHandshake:
                if (!OnHandshakeReply()) return false;
                break;
            case WireEvent::kInfoHash:
                if (!OnIncomingInfoHash()) return false;
                break;
            case WireEvent::kPeerId:
                if (!OnIncomingPeerId()) return false;
                break;
            case WireEvent::kMessage: {
                WireMessage& message = codec_.Message();
                if (message.id == WireMessageId::kKeepAlive) {
                    Log(kLogKeepAlive, "Got KeepAlive");
                    break;
                }
                if (!Dispatch(message)) {
                    // Dispatch may have closed the connection itself. In that case it is not
                    // closed or logged twice.
                    if (state != SocketState::kClosing) {
                        Log(kLogConnection, "%s", std::string(kLogBadPacket).c_str());
                        Close();
                    }
                    return false;
                }
                // A handler that succeeded may still have closed the connection, so parsing must
                // stop.
                if (state == SocketState::kClosing) return false;
                break;
            }
            case WireEvent::kViolation:
                Log(kLogConnection, "%s",
                    std::string(WireViolationLogText(codec_.Violation())).c_str());
                Close();
                return false;
        }
    }
}

void PeerConnection::Failed() {
    bool said_before = false;
    // Failures are recorded on the record only before the handshake completes, and only when there
    // is an actual error.
    if (record != nullptr && !handshake_completed && last_error != kErrSuccess) {
        // A peer given by hand says once why it is still being waited for, not at every
        // retry.
        said_before = record->by_hand && record->last_error == last_error;
        if (record->by_hand && !said_before && torrent != nullptr) {
            LogLine("%s: peer %s:%d: %s; trying again every %us", TorrentLogName(*torrent).c_str(),
                    FormatIPv4Temp(record->address), int{record->port},
                    ErrorText(last_error).c_str(), HandPeerRetryDelay(record->attempts));
        }
        record->last_error = last_error;
    }
    if (said_before) {
        // Nothing new to log.
    } else if (last_error == kErrConnectionAborted) {
        Log(kLogConnection, "Disconnect: Peer EOF.");
    } else {
        Log(kLogConnection, "Disconnect: Peer error: %s", ErrorText(last_error).c_str());
    }
    Close();
}

// --- Teardown -------------------------------------------------------------------------------

void PeerConnection::UncountAttempt() {
    // The flag makes repeated calls harmless, as from OnData and again from Detach.
    if (!attempt_counted) return;
    attempt_counted = false;
    --GlobalConnectionCounters().connection_attempts;
    if (torrent != nullptr) --torrent->connects_opened;
}

void PeerConnection::LeaveHalfOpen() {
    if (!half_open_) return;
    half_open_ = false;
    --GlobalConnectionCounters().incoming_half_open;
    std::vector<PeerConnection*>& list = HalfOpenList();
    // The entry exists whenever half_open_ is true, because both are set together in
    // AdoptIncoming.
    list.erase(std::find(list.begin(), list.end(), this));
}

void PeerConnection::Drop() {
    // Drop skips Detach; its callers use it only before Attach, where there is nothing to detach.
    LeaveHalfOpen();
    CloseNow();
}

void PeerConnection::Detach() {
    UncountAttempt();
    LeaveHalfOpen();
    if (record != nullptr) {
        record->connection = nullptr;
        // last_seen is stamped only for peers that completed a handshake, and this must run before
        // handshake_completed is cleared at the end.
        if (handshake_completed) record->last_seen = EngineNow32();
        record = nullptr;
    }
    if (torrent != nullptr) {
        Torrent& t = *torrent;
        // Gone counts as not interested; its slot may go to someone else. Nothing more is
        // said to the peer itself.
        tearing_down_ = true;
        if (peer_interested) {
            peer_interested = false;
            MaybeRerunChoker();
        }
        PeerList& peers = t.peers;
        // Swap-remove: with peers [A, B, C], removing A moves C to slot 0 and sets C's list_index
        // to 0. The check skips a stale index.
        if (list_index >= 0 && static_cast<size_t>(list_index) < peers.size() &&
            peers[static_cast<size_t>(list_index)] == this) {
            peers[static_cast<size_t>(list_index)] = peers.back();
            peers[static_cast<size_t>(list_index)]->list_index = list_index;
            peers.pop_back();
        }
        list_index = -1;
        // The metadata fetch is told by serial, matching how disk reads name the connection.
        if (t.metadata_fetch) t.metadata_fetch->PeerGone(serial);
        DropOurRequests();
        DropUploadQueue();
        // The peer's pieces must leave the availability counts before peer_pieces is cleared on
        // the next line.
        t.picker.AvailabilityAdd(peer_pieces, -1);
        peer_pieces = Bitfield();
        peer_piece_count = 0;
        offered_piece = -1;
        optimistic = false;
        meter.limiter = nullptr;
        torrent = nullptr;
    }
    handshake_completed = false;
}

void PeerConnection::Close() {
    Detach();
    CloseNow();
}

// --- Sending --------------------------------------------------------------------------------

void PeerConnection::SyncHold() {
    if (hold.held) {
        // Mirrors hold.held into the socket flag that the send path checks.
        flags |= kSocketSendHeld;
    } else {
        flags &= static_cast<uint8_t>(~kSocketSendHeld);
    }
}

void PeerConnection::SendMessageBytes(WireMessageId id, std::span<const uint8_t> bytes) {
    // Read before SendBytes, since afterwards the queue is never empty. The hold needs to know
    // whether data was already waiting.
    const bool had_data = !send_queue.empty();
    SendBytes(bytes.data(), bytes.size());
    last_send_time = EngineNow32();
    hold.Apply(id, had_data);
    SyncHold();
}

void PeerConnection::SendKeepAlive() {
    Log(kLogKeepAlive, "Send Keepalive");
    SendMessageBytes(WireMessageId::kKeepAlive, EncodeKeepAlive());
}

void PeerConnection::SendHandshake() {
    const WireHandshakeBytes bytes = EncodeHandshake(torrent->info_hash, engine_->peer_id);
    // The handshake bypasses SendMessageBytes, so it neither touches the hold nor updates
    // last_send_time.
    SendBytes(bytes.data(), bytes.size());
}

void PeerConnection::Log(uint32_t bit, const char* format, ...) const {
    // Returns before any formatting when this bit is off for the address.
    if (!PeerLogEnabled(bit, remote_address)) return;
    char text[LogStore::kLineLimit];
    va_list args;
    va_start(args, format);
    StrFormatV(text, sizeof text, format, args);
    va_end(args);
    // The peer id is shown only once the handshake is completed and a record exists.
    const PeerId* id = handshake_completed && record != nullptr ? &record->peer_id : nullptr;
    LogText(PeerLogPrefix(remote_address, id) + text);
}

}  // namespace kv
