// The piece picker: which blocks a torrent asks which peer for.
//
// One PiecePicker per torrent owns the torrent's piece state: the have, requestable and
// untouched bitfields, the rank of every piece (priority key and availability), the partial
// pieces with the state and owner of each block, and the counters that follow from them
// (pieces had, completed bytes, skipped pieces and bytes), plus the end-game and
// interest-dirty marks.
//
// Threads: everything runs on the network thread, or on the user-interface thread, with
// EngineLock held. Nothing here does I/O, sends a message or touches another object than the
// PeerRecords named as block owners. Where a step needs the outside world (writing a block,
// hashing a piece, cancelling a request at other peers, stopping the torrent with an error,
// renumbering the queue) the method returns that decision and the torrent code carries it
// out. Randomness comes from the injected source, so a test can script every choice.
//
// Units: bytes, piece and block indices; availability is the number of connected peers that
// have a piece.
//
// Rank of a piece: the high 4 bits are the priority key (lower = more urgent), the low 12
// bits the availability, so comparing whole ranks puts priority first and rarity second.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/bitfield.h"
#include "engine/block_geometry.h"
#include "engine/peer_record.h"
#include "engine/piece_blame.h"
#include "os/error_code.h"

namespace kv {

// Block state bits of a partial piece.
inline constexpr uint8_t kBlockRequested = 0x01;  // asked of some peer (or received)
inline constexpr uint8_t kBlockEndGame = 0x02;    // handed out in end-game; may be at several peers
inline constexpr uint8_t kBlockPicked = 0x04;     // handed out in the current end-game pass
inline constexpr uint8_t kBlockWritten = 0x08;    // on disk

inline constexpr uint16_t kRankKeyMask = 0xF000;
inline constexpr uint16_t kRankAvailabilityMask = 0x0FFF;
inline constexpr uint16_t kRankInitial = 0x8000;  // key 8 (normal), nobody has it yet

// A piece with blocks requested or received.
struct PartialPiece {
    PieceIndex piece;
    uint32_t blocks = 0;
    uint32_t unrequested = 0;  // blocks without kBlockRequested
    uint32_t unwritten = 0;    // blocks without kBlockWritten
    std::vector<uint8_t> block_states;
    // The record of the peer that delivered each block; null until received. Every non-null
    // entry counts in that record's block_references.
    std::vector<PeerRecord*> block_owners;
    // The blocks of earlier failures of this piece with several senders, grouped by failure
    // in the order they happened; each entry counts in its sender's block_references.
    std::vector<SuspectBlock> suspects;
    uint32_t failures = 0;  // failures remembered so far, numbering SuspectBlock::failure
};

// One file of the torrent as the priority computation sees it.
struct FilePriorityEntry {
    uint64_t offset = 0;  // of the file's first byte in the torrent's data
    uint64_t length = 0;
    uint8_t priority = 0;  // 0 = skip; the user interface uses 4 low, 8 normal, 12 high
};

// What the torrent must do after BlockReceived.
struct BlockReceivedDecision {
    // True: the block counts. Queue a Write of its data at write_offset (the torrent's data
    // offset of the block) whose completion calls BlockWritten; add the block's length to
    // the torrent's downloaded total and clear the "data unchanged since load" job flag.
    // False: the block is not wanted (no such partial piece, not requested, or already
    // received); treat it like unrequested data.
    bool accepted = false;
    uint64_t write_offset = 0;
    // End-game: send a cancel for this block to every other peer that still has it
    // outstanding (the sender's own request is already gone).
    bool cancel_at_other_peers = false;
    // Every block of the piece has now arrived: its writes should go to disk at once, so
    // the piece is verified and announced without waiting for the write queue's countdown.
    bool piece_received = false;
};

// What the torrent must do after BlockWritten.
struct BlockWrittenDecision {
    // Non-zero: the write failed; stop the torrent with TorrentSetErrorCode(error). The
    // block has already been made requestable again.
    ErrorCode error = kErrSuccess;
    // The piece is fully on disk: queue a Hash over [hash_offset, hash_offset + hash_length)
    // with a fresh SHA-1 context; its completion verifies the piece.
    bool hash_piece = false;
    uint64_t hash_offset = 0;
    uint32_t hash_length = 0;
};

// What the torrent must do after ApplyFilePriorities.
struct PriorityFollowUp {
    // Queue a SyncPartFile request; a failure goes to TorrentSetErrorCode.
    bool sync_part_file = false;
    // Renumber the queue: whether the torrent is finished may have changed.
    bool renumber_queue = false;
};

// Source of 32-bit random numbers (the engine's RandomNext).
using RandomSource = std::function<uint32_t()>;

// Counts the connections other than the one dropping the request that still have a block
// outstanding (the peer session's "has request"). Only called for end-game blocks.
using OutstandingCounter = std::function<uint32_t()>;

class PiecePicker {
  public:
    explicit PiecePicker(RandomSource random) : random_(std::move(random)) {}

    // Sets up the state for a torrent: every piece requestable and untouched, every rank
    // kRankInitial, nothing had, no partial pieces.
    void PickerInit(uint32_t piece_length, uint32_t piece_count, uint64_t total_size);

    // Fills `out` (at most out.size() requests) with blocks the peer can give: blocks of
    // started pieces first, then in end-game at most one duplicate request, otherwise new
    // pieces by priority and rarity. Returns the number written.
    uint32_t PickBlocks(const Bitfield& peer_pieces, std::span<BlockRequest> out);

    // Run by the choke round while not in end-game: switches end-game on when every wanted
    // block has been requested. Returns true when it did.
    bool CheckEndGame();
    // End-game ends when the torrent becomes Running again.
    void LeaveEndGame() { end_game_ = false; }

    // A requested block arrived from the peer of record `sender`.
    [[nodiscard]] BlockReceivedDecision BlockReceived(const BlockRequest& request,
                                                      PeerRecord& sender);
    // A block whose request was dropped (a choke, a cancel) arrived anyway from `sender`. It
    // is taken like a requested one while its piece is partial and nobody delivered the
    // block yet; should it be asked of another peer meanwhile, that request is cancelled
    // (cancel_at_other_peers). Not accepted otherwise.
    [[nodiscard]] BlockReceivedDecision LateBlockReceived(const BlockRequest& request,
                                                          PeerRecord& sender);
    // The Write of a block finished with `error` (0 = success).
    [[nodiscard]] BlockWrittenDecision BlockWritten(PieceIndex piece, BlockIndex block,
                                                    ErrorCode error);
    // A request of ours is no longer outstanding at one peer (choke, reject, disconnect).
    void RequestDropped(PieceIndex piece, BlockIndex block,
                        const OutstandingCounter& outstanding_elsewhere);

    // A peer's pieces arrived (+1) or the peer left (-1); a have message for one piece.
    void AvailabilityAdd(const Bitfield& peer_pieces, int delta);
    void AvailabilityHave(PieceIndex piece);

    // Recomputes priority keys, requestable, untouched and the skipped counters from the
    // file table after file priorities changed.
    [[nodiscard]] PriorityFollowUp ApplyFilePriorities(std::span<const FilePriorityEntry> files,
                                                       bool multi_file, bool quiet);

    // One byte per piece: availability, plus one when had, at most 255.
    std::vector<uint8_t> PieceAvailabilityBytes() const;
    // Distributed copies in 16.16 fixed point; 0 for a torrent without pieces.
    uint32_t DistributedCopies() const;
    // Super-seeding: a had piece the peer lacks, of the lowest availability, not offered to
    // another connection (offered_elsewhere holds their offered pieces, -1 for none).
    // Returns -1 when there is nothing to offer.
    int32_t SuperSeedPick(const Bitfield& peer_pieces, std::span<const int32_t> offered_elsewhere);

    // Piece verification hands its results back here.
    // The piece's hash matched: it is had now and its partial record is gone.
    void PieceHashPassed(PieceIndex piece);
    // The distinct records that delivered blocks of a partial piece (for blame on failure).
    std::vector<PeerRecord*> PieceOwners(PieceIndex piece) const;
    // The piece's hash failed (or could not be read): download it again. Returns the bytes
    // to add to the torrent's wasted bytes.
    uint64_t ResetPiece(PieceIndex piece);
    // Before ResetPiece of a failed piece with several senders: remembers every received
    // block with its sender and the digest of its data (block_digests, indexed by block).
    // Only the last kMaxRememberedFailures failures are kept.
    void RememberFailedBlocks(PieceIndex piece, std::span<const Sha1Digest> block_digests);
    // Whether a partial piece remembers blocks of an earlier failure.
    bool HasSuspects(PieceIndex piece) const;
    // Before PieceHashPassed: the records whose remembered blocks differ from the verified
    // piece's (see CorruptSenders). The remembered blocks are forgotten.
    std::vector<PeerRecord*> TakeCorruptSenders(PieceIndex piece,
                                                std::span<const Sha1Digest> good_digests);

    // Recheck and resume support.
    // Every partial piece is dropped and becomes untouched again; its received blocks no
    // longer count as completed.
    void DropAllPartials();
    // A piece found good on disk; ignored when already had or partial. True when marked.
    bool MarkHad(PieceIndex piece);
    // A had piece found missing on disk. True when it was had.
    bool MarkMissing(PieceIndex piece);
    // Every piece had (a torrent made from local data).
    void MarkAllHad();
    // Restores a partially written piece from saved data: written_bits has one bit per block
    // (memory order); all set blocks but the last unwritten one are restored as written and
    // owned by `placeholder`. Ignored when the piece does not exist, is had or is partial.
    bool RestorePartial(PieceIndex piece, std::span<const uint8_t> written_bits,
                        PeerRecord& placeholder);

    // True once since the requestable set last changed (or end-game began): the torrent
    // then lets every peer re-evaluate its interest.
    bool TakeInterestDirty() {
        const bool dirty = interest_dirty_;
        interest_dirty_ = false;
        return dirty;
    }
    // Pausing and unpausing a torrent change what it wants from peers without touching the
    // requestable set; they ask for the re-evaluation here.
    void MarkInterestDirty() { interest_dirty_ = true; }
    // The peer has a piece we still want.
    bool PeerHasWanted(const Bitfield& peer_pieces) const;

    const BlockGeometry& geometry() const { return geometry_; }
    const Bitfield& have() const { return have_; }
    const Bitfield& requestable() const { return requestable_; }
    const Bitfield& untouched() const { return untouched_; }
    uint16_t rank(PieceIndex piece) const { return rank_[piece.value]; }
    uint32_t Availability(PieceIndex piece) const {
        return rank_[piece.value] & kRankAvailabilityMask;
    }
    const std::vector<PartialPiece>& partials() const { return partials_; }
    const PartialPiece* FindPartial(PieceIndex piece) const;
    bool in_end_game() const { return end_game_; }
    uint32_t pieces_had() const { return pieces_had_; }
    uint64_t completed_bytes() const { return completed_bytes_; }
    uint32_t skipped_pieces() const { return skipped_pieces_; }
    uint64_t skipped_bytes() const { return skipped_bytes_; }
    // Every wanted piece had / every piece had.
    bool IsFinished() const { return skipped_pieces_ + pieces_had_ == geometry_.piece_count; }
    bool IsComplete() const { return pieces_had_ == geometry_.piece_count; }

  private:
    PartialPiece* MutablePartial(PieceIndex piece);
    PartialPiece& CreatePartial(PieceIndex piece);
    uint32_t TakeBlocks(PartialPiece& record, std::span<BlockRequest> out);
    uint32_t EndGamePick(const Bitfield& peer_pieces, std::span<BlockRequest> out);
    void BlockRelease(PartialPiece& record, uint32_t block);
    void ReleaseOwner(PartialPiece& record, uint32_t block);
    // Forgets the remembered blocks of failures numbered below `failure` (all: UINT32_MAX).
    static void ForgetSuspects(PartialPiece& record, uint32_t failure);
    void SetRequestable(uint32_t piece, bool value);
    void AddAvailability(uint32_t piece, int delta);
    void DebugCheck() const;

    RandomSource random_;
    BlockGeometry geometry_;
    Bitfield have_;
    Bitfield requestable_;
    Bitfield untouched_;
    std::vector<uint16_t> rank_;
    std::vector<PartialPiece> partials_;
    uint32_t pieces_had_ = 0;
    uint64_t completed_bytes_ = 0;
    uint32_t skipped_pieces_ = 0;
    uint64_t skipped_bytes_ = 0;
    bool end_game_ = false;
    bool interest_dirty_ = false;
    std::vector<uint32_t> scratch_;  // candidate lists, kept to avoid an allocation per call
};

}  // namespace kv
