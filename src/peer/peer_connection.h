// PeerConnection: one peer wire connection, the socket object that speaks the BitTorrent peer
// wire protocol over TCP, and the session that runs on it once the handshake is done.
//
// Design note.
// - Threads and lock: every operation runs on the network thread or with EngineLock held
//   (the engine's commands from the user-interface thread). Nothing here blocks.
// - Ownership: the connection is a NetSocket owned by its NetworkThread's socket table; it is
//   deleted only by the socket table's removal inside Process(), never while one of its
//   events or an engine call for it is running. While attached it is listed in its
//   torrent's `peers` (at `list_index`) and its record's `connection` points at it; the
//   teardown (Close) detaches both at once, so the engine never sees a closed connection,
//   and the torrent and the record may be freed afterwards even though the socket object
//   lives until the next processing pass.
// - Bytes in: the receive queue is offered buffer by buffer to a WireCodec (wire_codec.h),
//   which frames the handshake and the messages and checks every length against its id;
//   only a piece's block is copied, once, into a buffer that goes on to the disk writer.
// - Bytes out: messages are appended to the send queue under the aggregation hold
//   (send_hold.h); a served block goes from the disk read's buffer into the send queue
//   without a copy.
// - A full upload queue stops the parsing of the peer's messages and the reading of its
//   socket (kSocketReceivePaused) until a request leaves the queue; the bytes that wait are
//   what one receive took in, the rest stays with the system and holds the peer back. A peer
//   that speaks the fast extension is told instead: what does not fit is rejected, as is
//   what a choke or a cancel drops, so it can ask elsewhere at once.
// - Disk reads for uploads carry the torrent and the connection's serial, not a pointer to
//   the connection: a read that finishes after the connection is gone finds no connection
//   with that serial and its buffer is freed.
// - Units: engine seconds (32-bit), bytes.
//
// Protocol states (NetSocket::protocol_state):
//   outgoing: 0 new -> 1 connected -> 2 handshake reply -> 3 length <-> 4 message;
//             98 when connecting failed, 99 on any later error or time-out;
//   incoming: 100 new -> 104 first bytes -> 101 header -> 102 peer id -> 3 <-> 4; 99 on errors.
//
// Accepted connections wait for their handshake in a list of their own, oldest first, under a
// bound (net/connection_limits.h): when it is full, a newly accepted connection closes the
// oldest waiting one ("Disconnect: Handshake crowded out"). Connections we opened are not in
// it: the attempts allowance bounds them, and a flood of incoming sockets must not cut off
// our own dialling.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "engine/bitfield.h"
#include "engine/block_geometry.h"
#include "net/net_socket.h"
#include "peer/extension_table.h"
#include "peer/pex_message.h"
#include "peer/send_hold.h"
#include "peer/wire_codec.h"
#include "storage/disk_request.h"

namespace kv {

struct Engine;
struct Torrent;
struct PeerRecord;

enum PeerProtocolState : uint16_t {
    kPeerNewOutgoing = 0,
    kPeerConnected = 1,
    kPeerHandshakeReply = 2,
    kPeerLength = 3,
    kPeerMessage = 4,
    kPeerConnectFailed = 98,
    kPeerFailed = 99,
    kPeerNewIncoming = 100,
    kPeerIncomingHeader = 101,
    kPeerIncomingPeerId = 102,
    kPeerIncomingFirstBytes = 104,
};

// Time-outs, seconds.
inline constexpr uint16_t kPeerConnectTimeout = 10;    // until the handshake reply
inline constexpr uint16_t kPeerHandshakeTimeout = 30;  // an incoming handshake
inline constexpr uint16_t kPeerIdleTimeout = 200;      // nothing happened on the socket
inline constexpr uint16_t kPeerRequestTimeout = 40;    // the same while requests are out

// Session constants.
inline constexpr uint32_t kKeepAliveSeconds = 120;  // send a keep-alive after this silence
inline constexpr uint32_t kSnubSeconds = 60;        // no block for this long: snubbed
inline constexpr uint32_t kUnsnubSeconds = 45;
// Nothing of the peer's wanted for this long before we say not interested.
inline constexpr uint32_t kNotInterestedDelaySeconds = 5;
// Requests keep this much download in flight (the per-second rule); between seconds every
// block received raises the depth by one (slow start).
inline constexpr uint32_t kPipelineSeconds = 12;
inline constexpr uint8_t kPipelineMin = 4;
inline constexpr uint8_t kPipelineMax = 150;
inline constexpr uint8_t kPipelineInitial = 2;
// Requests of a peer waiting to be served. Above the 2,000 that libtorrent lets a peer
// queue, so clients tuned to that fit; one that pipelines deeper still is not refused: what
// it sends past the bound stays unread (in the system's buffers, not ours) until the queue
// has room, so every request is answered and none waits longer than the queue ahead of it.
// 2,500 requests hold 40 KB.
inline constexpr size_t kMaxUploadRequests = 2500;
// Read-ahead bounds of the upload queue, bytes.
inline constexpr uint32_t kReadAheadMin = 16384;
inline constexpr uint32_t kReadAheadMax = 1638400;
// The lazy bitfield hides at most this many pieces, drawing at most kLazyDraws times.
inline constexpr int kLazyPieces = 12;
inline constexpr int kLazyDraws = 20;

// A request of the peer's, waiting to be served.
struct UploadRequest {
    uint32_t piece = 0;
    uint32_t begin = 0;
    uint32_t length = 0;
    bool read_pending = false;  // a disk read for it is on its way
};

class PeerConnection final : public NetSocket {
  public:
    // Counts one more peer connection. The caller registers the socket, then starts it with
    // StartOutgoing or AdoptIncoming.
    PeerConnection(NetworkThread& net, Engine& engine);
    ~PeerConnection() override;

    // --- NetSocket operations --------------------------------------------------------------
    // Detaches from torrent and record if the teardown has not run, uncounts the connection.
    void Destroy(bool delete_self) override;
    void OnTimer() override;
    bool OnData() override;
    bool Process() override;
    // The send queue has room again: read the next blocks for the peer now, not when its
    // next request arrives or at the next second (a new connection would otherwise have one
    // block in flight until its upload rate is first measured).
    void OnSent() override;

    // --- Opening -------------------------------------------------------------------------------
    // A connection we open to `record`'s address: attaches to the torrent and the record,
    // counts the attempt and starts in protocol state 0.
    void StartOutgoing(Torrent& t, PeerRecord& record);
    // An accepted socket from `address`: protocol state 100.
    void AdoptIncoming(int accepted_handle, uint32_t address);

    // --- Teardown ------------------------------------------------------------------------------
    // Uncounts a pending attempt, detaches from the record and the torrent (our requests go
    // back to the picker, the peer's requests are dropped, its pieces leave the availability
    // counts) and closes the socket now.
    void Close();

    // --- The session, as the engine and the choker drive it -------------------------------
    // Chokes or unchokes the peer; nothing when unchanged. Choking drops the peer's queued
    // requests.
    void SetChoke(bool choke);
    // A piece was verified.
    void SendHave(PieceIndex piece);
    // Whether we want something of the peer; tells the peer when it changed.
    void UpdateInterest();
    // End-game: the block arrived elsewhere; cancel our request for it, if any.
    void CancelBlock(const BlockRequest& request);
    bool HasRequest(PieceIndex piece, BlockIndex block) const;
    // Once per engine second on a handshaken connection of a Running torrent.
    void SecondStep();
    // Once per minute: the peer's download rate from the haves it sent.
    void MinuteSample();
    // The bandwidth weights from the torrent's priority and our interest.
    void RecomputeBandwidth();

    // A peer-traffic log line under logger bit `bit` (peer_log.h), prefixed with the peer.
    void Log(uint32_t bit, const char* format, ...) const;

    // Disk completion of a Read issued for the upload queue.
    static void ReadFinished(DiskRequest& request);

    Engine& engine() const { return *engine_; }

    // --- The extension protocol (extension_table.h) -----------------------------------------
    // The peer's handshake set the extension bit (we sent our extended handshake).
    bool PeerOffersExtensions() const { return codec_.PeerOffersExtensions(); }
    // The id the peer announced for one of our extensions; 0 when it did not.
    uint8_t PeerExtensionId(ExtensionLocalId id) const { return peer_extension_ids_[id]; }
    // Sends a message of one of our extensions under the peer's id for it; nothing when the
    // peer does not speak it.
    void SendExtension(ExtensionLocalId id, std::span<const uint8_t> payload);

    // --- A torrent from a magnet link (engine/magnet_torrent.h) ---------------------------------
    // The torrent's metadata has arrived: the codec learns the piece count, and the bitfield
    // and haves the peer sent meanwhile become its pieces (a bitfield of the wrong size
    // closes the connection).
    void MetadataArrived();

    // --- Fields ---------------------------------------------------------------------------------
    PeerRecord* record = nullptr;
    Torrent* torrent = nullptr;
    Bitfield peer_pieces;  // pieces the peer has, memory order
    uint32_t piece_count = 0;
    uint32_t peer_piece_count = 0;
    bool handshake_completed = false;
    bool attempt_counted = false;
    bool am_choking = true;
    bool am_interested = false;
    bool peer_choking = true;
    bool peer_interested = false;
    bool optimistic_turn_taken = false;  // the choker's
    bool optimistic = false;             // the choker's
    bool never_unchoked = true;
    bool snubbed = false;
    bool accepted = false;  // came in through the listener
    uint8_t pipeline_depth = kPipelineInitial;
    SendHold hold;             // the aggregation hold and its countdown
    uint8_t rate_samples = 0;  // minute samples of peer_download_rate taken, at most 2
    int32_t list_index = -1;   // position in the torrent's peers
    uint32_t last_send_time = 0;
    uint32_t request_clock = 0;         // 0 while no request of ours is outstanding
    uint32_t not_interested_since = 0;  // nothing wanted since then; 0 = something is
    uint32_t last_activity = 0;
    uint32_t have_bytes = 0;  // piece bytes announced by have since the last minute sample
    float peer_download_rate = 0;
    std::vector<BlockRequest> our_requests;
    std::deque<UploadRequest> upload_queue;
    uint32_t remote_address = 0;
    int32_t offered_piece = -1;  // super-seeding: the piece offered to this peer
    uint64_t serial = 0;         // names the connection in its disk reads
    // From the peer's extended handshake: the size of the info dictionary it can send
    // (0: unknown).
    uint32_t peer_metadata_size = 0;
    // Both handshakes offered the fast extension (set at handshake completion).
    bool fast = false;
    // Fast extension: pieces this peer may ask of us while we choke it, and pieces it lets us
    // ask while it chokes us (at most kAllowedFastKept, each below the piece count).
    std::vector<uint32_t> allowed_fast_out;
    std::vector<uint32_t> allowed_fast_in;
    // ut_pex (pex_extension.h): the peers this peer was last told of, and when we last told
    // it and last heard from it.
    std::vector<PexPeer> pex_sent;
    uint32_t pex_last_sent = 0;
    uint32_t pex_last_received = 0;
    bool pex_sent_any = false;
    bool pex_received = false;
    // Until this engine time the peer is not asked for metadata (it rejected a request).
    uint32_t metadata_pause_until = 0;
    // While the torrent has no metadata: the peer's bitfield as it came (wire order), with
    // its haves set in it; bounded by the codec's kMaxUnknownBitfieldBytes.
    std::vector<uint8_t> pending_bitfield;
    bool pending_bitfield_sent = false;  // a bitfield (not only haves) came
    bool pending_have_all = false;       // a have all came (fast extension)

  private:
    // Protocol.
    bool Parse();
    bool OnHandshakeReply();
    bool OnIncomingInfoHash();
    bool OnIncomingPeerId();
    bool OnFirstBytes();
    void Failed();
    void UncountAttempt();
    // Takes the connection out of the list of accepted ones waiting for their handshake.
    void LeaveHalfOpen();
    // Drops a connection that never reached a session: out of the waiting list, closed now.
    void Drop();
    void Attach(Torrent& t);
    void Detach();
    void CompleteHandshake();

    // Sending.
    void SendMessageBytes(WireMessageId id, std::span<const uint8_t> bytes);
    void SendKeepAlive();
    void SendHandshake();
    void SendBitfield();
    void SendExtendedHandshake();
    void SendAllowedFast();
    void SendReject(uint32_t piece, uint32_t begin, uint32_t length);
    // Choking a fast peer: its queued requests are rejected, apart from those of its allowed
    // fast set, which are still served.
    void RejectUploadQueue();
    void SetInterested(bool interested);
    void SyncHold();

    // The session.
    bool Dispatch(WireMessage& message);
    void OnChoke();
    void OnUnchoke();
    void OnInterest(bool interested);
    bool OnHave(uint32_t piece);
    void OnBitfield(Bitfield& pieces);
    bool OnRequest(uint32_t piece, uint32_t begin, uint32_t length);
    void OnPiece(WireMessage& message);
    void OnCancel(uint32_t piece, uint32_t begin, uint32_t length);
    bool OnExtended(const WireMessage& message);
    bool OnExtendedHandshake(std::span<const uint8_t> payload);
    void OnReject(uint32_t piece, uint32_t begin, uint32_t length);
    void OnAllowedFast(uint32_t piece);
    bool AllowedFastOut(uint32_t piece) const;
    bool AllowedFastIn(uint32_t piece) const;
    // Whether requests may go out now: the peer does not choke us, or it lets us ask for
    // pieces of its allowed fast set.
    bool MayRequest() const;
    // The piece messages while the torrent has no metadata.
    bool DispatchWithoutMetadata(WireMessage& message);
    void CountPieces(uint32_t n);
    void RequestMore();
    // Requests more when interested, unchoked and at most half the pipeline is outstanding.
    void TopUpRequests();
    void DropOurRequests();
    void DropUploadQueue();
    // The upload queue is full: the peer's further messages wait unread (a fast peer's
    // further requests are rejected instead).
    bool UploadQueueFull() const { return upload_queue.size() >= kMaxUploadRequests; }
    // A request left a full queue: parse on where the reading stopped.
    void UploadQueueShrank();
    void Serve();
    void IssueRead(UploadRequest& request);
    void ReadDone(DiskRequest& request);
    uint32_t OthersWithRequest(const BlockRequest& request) const;
    void SuperSeedStep();
    void MaybeRerunChoker();

    friend PeerConnection* PeerConnectionAccept(NetworkThread& net, Engine& engine, int handle,
                                                uint32_t address);

    Engine* engine_;
    WireCodec codec_;
    bool tearing_down_ = false;     // the teardown runs: decisions are recorded, not sent
    bool half_open_ = false;        // listed among the accepted connections awaiting a handshake
    bool reading_resumed_ = false;  // parsing caught up after a full upload queue
    std::array<uint8_t, kExtensionSlots> peer_extension_ids_{};  // by our local id
};

// Makes the connection of an accepted socket for `engine` on `net`. The listener's hand-off
// lands here for the engine attached to `net` (PeerWireAttach).
PeerConnection* PeerConnectionAccept(NetworkThread& net, Engine& engine, int handle,
                                     uint32_t address);

}  // namespace kv
