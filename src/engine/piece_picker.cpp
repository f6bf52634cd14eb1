/*
 * Decides which blocks to request from a peer and tracks each piece from untouched, through
 * partial, to had. Three bitfields (have_, requestable_, untouched_) and a 16-bit rank_ per piece
 * drive PickBlocks; the rank holds a priority key in the top four bits above a 12-bit availability
 * count, and lower means more urgent. PickBlocks finishes started pieces before starting new ones
 * and switches to EndGamePick once CheckEndGame sees every block requested. Each received block
 * then flows through BlockReceived, BlockWritten and, after hashing, PieceHashPassed or
 * ResetPiece. Block owners and remembered suspects each hold one block_references count on a
 * PeerRecord, and interest_dirty_ is raised whenever requestable_ changes.
 */
#include "engine/piece_picker.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>
#include <utility>

namespace kv {
namespace {

// Byte k of a peer's bitfield, or 0 past its end, so that a bitfield of another length can
// never make the picker read outside it.
uint8_t ByteOr0(const Bitfield& bits, uint32_t k) {
    return k < bits.ByteCount() ? bits.Byte(k) : 0;
}

// Calls f(piece) for every set bit of byte k, lowest piece first.
template <typename F>
void ForEachBit(uint32_t k, uint8_t byte, F&& f) {
    // Each step clears the lowest set bit with byte & (byte - 1). For byte 0b00100100 at k = 3, it
    // calls f(26) and then f(29).
    while (byte != 0) {
        const uint32_t bit = static_cast<uint32_t>(std::countr_zero(byte));
        byte &= static_cast<uint8_t>(byte - 1);
        f(k * 8 + bit);
    }
}

}  // namespace

// Must run before any other call, because it sizes the bitfields and rank_ from piece_count. Every
// piece starts untouched and requestable with kRankInitial.
void PiecePicker::PickerInit(uint32_t piece_length, uint32_t piece_count, uint64_t total_size) {
    geometry_ = BlockGeometry{piece_length, piece_count, total_size};
    have_ = Bitfield(piece_count);
    requestable_ = Bitfield(piece_count);
    untouched_ = Bitfield(piece_count);
    requestable_.SetAll();
    untouched_.SetAll();
    rank_.assign(piece_count, kRankInitial);
    partials_.clear();
    pieces_had_ = 0;
    completed_bytes_ = 0;
    skipped_pieces_ = 0;
    skipped_bytes_ = 0;
    end_game_ = false;
    interest_dirty_ = true;
}

// ---- picking -------------------------------------------------------------------------------

uint32_t PiecePicker::PickBlocks(const Bitfield& peer_pieces, std::span<BlockRequest> out) {
    // Fills `out` and returns how many requests were written; 0 for an empty span.
    const uint32_t n = static_cast<uint32_t>(out.size());
    uint32_t written = 0;
    if (n == 0) return 0;

    // Finish what was started: the most urgent started piece the peer has, first in order on
    // ties.
    for (;;) {
        // Strictly lower rank wins, so among equal ranks the earliest partial in partials_ is
        // taken. Each pass either fills `out` or uses up every unrequested block of the chosen
        // piece, so the loop ends.
        PartialPiece* best = nullptr;
        for (PartialPiece& record : partials_) {
            if (record.unrequested == 0 || !peer_pieces.Get(record.piece.value)) continue;
            if (best == nullptr || rank_[record.piece.value] < rank_[best->piece.value]) {
                best = &record;
            }
        }
        if (best == nullptr) break;
        written += TakeBlocks(*best, out.subspan(written));
        if (written == n) return written;
    }

    // EndGamePick adds at most one duplicate request per call.
    if (end_game_) return written + EndGamePick(peer_pieces, out.subspan(written));

    // Start new pieces. Until the first piece is had, rarity is ignored: a rare piece is slow
    // to finish, and one finished piece early lets us trade sooner.
    while (written < n) {
        // While nothing is had, only the priority key is compared. Afterwards the availability
        // bits also order pieces, rarest first within a key: two pieces with the same key and
        // availabilities 3 and 1 tie at first, but the second wins later.
        const uint32_t mask = pieces_had_ == 0 ? kRankKeyMask : 0xFFFF;
        uint32_t best = std::numeric_limits<uint32_t>::max();
        // scratch_ gathers every piece tying at the lowest rank; a new lower value discards the
        // earlier ties.
        scratch_.clear();
        for (uint32_t k = 0; k < untouched_.ByteCount(); ++k) {
            const uint8_t byte = untouched_.Byte(k) & ByteOr0(peer_pieces, k);
            ForEachBit(k, byte, [&](uint32_t piece) {
                const uint32_t value = rank_[piece] & mask;
                if (value < best) {
                    best = value;
                    scratch_.clear();
                }
                if (value == best) scratch_.push_back(piece);
            });
        }
        if (scratch_.empty()) break;
        // A random choice among ties spreads peers over different pieces. CreatePartial clears the
        // piece from untouched_, so the next round cannot pick it again, and the loop ends when
        // the peer has nothing left to start.
        const uint32_t piece = scratch_[random_() % scratch_.size()];
        written += TakeBlocks(CreatePartial(PieceIndex(piece)), out.subspan(written));
    }
    DebugCheck();
    return written;
}

uint32_t PiecePicker::TakeBlocks(PartialPiece& record, std::span<BlockRequest> out) {
    uint32_t emitted = 0;
    // Blocks are handed out lowest index first. The loop stops when `out` is full or the piece
    // runs out of unrequested blocks.
    for (uint32_t j = 0; j < record.blocks && emitted < out.size(); ++j) {
        if (record.block_states[j] & kBlockRequested) continue;
        record.block_states[j] |= kBlockRequested;
        out[emitted++] = geometry_.Request(record.piece, BlockIndex(j));
        if (--record.unrequested == 0) {
            // In end-game the piece stays requestable: its blocks may be asked of more peers.
            if (!end_game_) SetRequestable(record.piece.value, false);
            break;
        }
    }
    return emitted;
}

uint32_t PiecePicker::EndGamePick(const Bitfield& peer_pieces, std::span<BlockRequest> out) {
    // Returns at most one request per call.
    if (partials_.empty() || out.empty()) return 0;
    for (;;) {
        PartialPiece* best = nullptr;
        uint32_t best_block = 0;
        scratch_.clear();  // reset candidates: pieces the peer has with blocks not yet received
        for (uint32_t r = 0; r < partials_.size(); ++r) {
            PartialPiece& record = partials_[r];
            if (!peer_pieces.Get(record.piece.value)) continue;
            bool unreceived = false;
            // Per piece, the candidate is the first block neither received nor handed out in this
            // pass. A piece whose unreceived blocks are all picked still counts in scratch_ for a
            // new pass.
            for (uint32_t j = 0; j < record.blocks; ++j) {
                if (record.block_owners[j] != nullptr) continue;
                unreceived = true;
                if (record.block_states[j] & kBlockPicked) continue;
                if (best == nullptr || rank_[record.piece.value] < rank_[best->piece.value]) {
                    best = &record;
                    best_block = j;
                }
                break;
            }
            if (unreceived) scratch_.push_back(r);
        }
        if (best != nullptr) {
            // kBlockEndGame marks a block that may be outstanding at several peers; kBlockPicked
            // marks it as handed out in the current pass.
            best->block_states[best_block] |= kBlockEndGame | kBlockPicked;
            out[0] = geometry_.Request(best->piece, BlockIndex(best_block));
            return 1;
        }
        if (scratch_.empty()) return 0;
        // Every missing block this peer could give has been handed out once in this pass:
        // start a new pass over one piece, chosen at random so that peers spread over them.
        PartialPiece& record = partials_[scratch_[random_() % scratch_.size()]];
        for (uint8_t& state : record.block_states)
            state &= static_cast<uint8_t>(~kBlockPicked);
    }
}

bool PiecePicker::CheckEndGame() {
    // Entered only once no piece is left to start and every block of every partial has been
    // requested. Returns true only on that transition.
    if (end_game_ || partials_.empty() || !untouched_.None()) return false;
    for (const PartialPiece& record : partials_) {
        if (record.unrequested > 0) return false;
    }
    end_game_ = true;
    for (const PartialPiece& record : partials_) {
        const bool missing = std::find(record.block_owners.begin(), record.block_owners.end(),
                                       nullptr) != record.block_owners.end();
        // Pieces with blocks still to receive become requestable again, so peers holding them
        // raise interest. Fully received pieces that are waiting for their writes stay as they
        // are.
        if (record.unwritten > 0 && missing) SetRequestable(record.piece.value, true);
    }
    interest_dirty_ = true;
    DebugCheck();
    return true;
}

// ---- blocks in flight ----------------------------------------------------------------------

BlockReceivedDecision PiecePicker::BlockReceived(const BlockRequest& request, PeerRecord& sender) {
    // A block is accepted only when it was requested and has no owner yet. A duplicate or unasked
    // block, or a block of a piece with no partial, returns the default decision.
    BlockReceivedDecision decision;
    PartialPiece* record = MutablePartial(request.piece);
    const uint32_t j = request.block.value;
    if (record == nullptr || j >= record->blocks) return decision;
    if (!(record->block_states[j] & kBlockRequested) || record->block_owners[j] != nullptr) {
        return decision;
    }
    completed_bytes_ += geometry_.BlockLength(request.piece, request.block);
    record->block_owners[j] = &sender;
    // The owner pointer holds one reference on the sender's record until ReleaseOwner drops it.
    ++sender.block_references;
    if (record->block_states[j] & kBlockEndGame) {
        record->block_states[j] &= static_cast<uint8_t>(~(kBlockEndGame | kBlockPicked));
        // The first copy of an end-game block to arrive wins, and the caller cancels the same
        // request at other peers.
        decision.cancel_at_other_peers = true;
    }
    decision.accepted = true;
    decision.piece_received =
        std::none_of(record->block_owners.begin(), record->block_owners.end(),
                     [](const PeerRecord* owner) { return owner == nullptr; });
    decision.write_offset =
        geometry_.PieceOffset(request.piece) + BlockGeometry::BlockOffset(request.block);
    DebugCheck();
    return decision;
}

BlockReceivedDecision PiecePicker::LateBlockReceived(const BlockRequest& request,
                                                     PeerRecord& sender) {
    // Handles data for a request the picker had already released, taking it only when begin and
    // length match that block exactly.
    PartialPiece* record = MutablePartial(request.piece);
    const uint32_t j = request.block.value;
    if (record == nullptr || j >= record->blocks || record->block_owners[j] != nullptr) return {};
    if (request.begin != BlockGeometry::BlockOffset(request.block) ||
        request.length != geometry_.BlockLength(request.piece, request.block)) {
        return {};
    }
    uint8_t& state = record->block_states[j];
    const bool asked_elsewhere = (state & kBlockRequested) != 0;
    // Marks the block requested here so that BlockReceived accepts it. As in TakeBlocks, the last
    // such block ends the piece's requestable state outside end-game.
    if (!asked_elsewhere) {
        state |= kBlockRequested;
        if (--record->unrequested == 0 && !end_game_) SetRequestable(request.piece.value, false);
    }
    BlockReceivedDecision decision = BlockReceived(request, sender);
    if (asked_elsewhere) decision.cancel_at_other_peers = true;
    return decision;
}

BlockWrittenDecision PiecePicker::BlockWritten(PieceIndex piece, BlockIndex block,
                                               ErrorCode error) {
    BlockWrittenDecision decision;
    PartialPiece* record = MutablePartial(piece);
    const uint32_t j = block.value;
    if (record == nullptr || j >= record->blocks) return decision;
    // A second write report for the same block changes nothing.
    if (record->block_states[j] & kBlockWritten) return decision;
    // A failed write undoes the receipt: the bytes leave completed_bytes_, the owner's reference
    // is dropped, and the block can be requested again.
    if (error != kErrSuccess) {
        const uint64_t length = geometry_.BlockLength(piece, block);
        completed_bytes_ -= std::min(completed_bytes_, length);
        ReleaseOwner(*record, j);
        BlockRelease(*record, j);
        decision.error = error;
        DebugCheck();
        return decision;
    }
    record->block_states[j] |= kBlockWritten;
    // The last written block hands back the byte range of the whole piece for hashing, and the
    // piece stops being requestable meanwhile.
    if (--record->unwritten == 0) {
        SetRequestable(piece.value, false);
        decision.hash_piece = true;
        decision.hash_offset = geometry_.PieceOffset(piece);
        decision.hash_length = geometry_.PieceSize(piece);
    }
    DebugCheck();
    return decision;
}

void PiecePicker::RequestDropped(PieceIndex piece, BlockIndex block,
                                 const OutstandingCounter& outstanding_elsewhere) {
    PartialPiece* record = MutablePartial(piece);
    const uint32_t j = block.value;
    if (record == nullptr || j >= record->blocks) return;
    // A received block is no longer outstanding anywhere; there is nothing to give back.
    if (record->block_owners[j] != nullptr) return;
    uint8_t& state = record->block_states[j];
    if (state & kBlockEndGame) {
        // `n` counts the other peers still asked for this block; a null counter counts none. With
        // two or more left the block stays end-game, with exactly one it becomes an ordinary
        // request, and only with none is it released.
        const uint32_t n = outstanding_elsewhere ? outstanding_elsewhere() : 0;
        // Clearing kBlockPicked lets EndGamePick hand the block out again in this pass.
        state &= static_cast<uint8_t>(~kBlockPicked);
        if (n > 1) return;
        state &= static_cast<uint8_t>(~kBlockEndGame);
        if (n == 1) return;  // still asked of one peer, as an ordinary request
    }
    BlockRelease(*record, j);
    DebugCheck();
}

void PiecePicker::BlockRelease(PartialPiece& record, uint32_t block) {
    uint8_t& state = record.block_states[block];
    // Releasing a block that was never requested does nothing, so a double drop does not raise
    // unrequested twice.
    if (!(state & kBlockRequested)) return;
    state &= static_cast<uint8_t>(~(kBlockRequested | kBlockEndGame | kBlockPicked));
    // A block that can be asked for again means not every block is requested any more.
    end_game_ = false;
    // The post-increment tests the old count: a piece going from 0 to 1 unrequested blocks becomes
    // requestable again.
    if (record.unrequested++ == 0) SetRequestable(record.piece.value, true);
}

void PiecePicker::ReleaseOwner(PartialPiece& record, uint32_t block) {
    PeerRecord*& owner = record.block_owners[block];
    // Calling this on a block without an owner does nothing, so the reference is dropped at most
    // once.
    if (owner != nullptr) {
        --owner->block_references;
        owner = nullptr;
    }
}

// ---- availability --------------------------------------------------------------------------

void PiecePicker::AddAvailability(uint32_t piece, int delta) {
    // Kept inside its 12 bits: an unbalanced caller must not change the priority key.
    const int value = static_cast<int>(rank_[piece] & kRankAvailabilityMask) + delta;
    // Example: availability 0 with delta -1 stays at 0 instead of borrowing from the key bits.
    const int clamped = std::clamp(value, 0, static_cast<int>(kRankAvailabilityMask));
    rank_[piece] = static_cast<uint16_t>((rank_[piece] & kRankKeyMask) | clamped);
}

void PiecePicker::AvailabilityAdd(const Bitfield& peer_pieces, int delta) {
    // Only whole bytes that both bitfields have are scanned. Spare bits of the last byte are
    // filtered by the piece_count check.
    const uint32_t bytes = std::min(peer_pieces.ByteCount(), have_.ByteCount());
    for (uint32_t k = 0; k < bytes; ++k) {
        ForEachBit(k, peer_pieces.Byte(k), [&](uint32_t piece) {
            if (piece < geometry_.piece_count) AddAvailability(piece, delta);
        });
    }
}

void PiecePicker::AvailabilityHave(PieceIndex piece) {
    if (piece.value < geometry_.piece_count) AddAvailability(piece.value, +1);
}

std::vector<uint8_t> PiecePicker::PieceAvailabilityBytes() const {
    std::vector<uint8_t> bytes(geometry_.piece_count);
    for (uint32_t i = 0; i < geometry_.piece_count; ++i) {
        // Our own copy counts as one, and values saturate at 255.
        const uint32_t value = (rank_[i] & kRankAvailabilityMask) + (have_.Get(i) ? 1 : 0);
        bytes[i] = static_cast<uint8_t>(std::min<uint32_t>(value, 255));
    }
    return bytes;
}

uint32_t PiecePicker::DistributedCopies() const {
    const uint32_t count = geometry_.piece_count;
    if (count == 0) return 0;  // nothing to distribute; also avoids dividing by zero
    auto copies = [&](uint32_t i) {
        return (rank_[i] & kRankAvailabilityMask) + (have_.Get(i) ? 1u : 0u);
    };
    uint32_t min = std::numeric_limits<uint32_t>::max();
    for (uint32_t i = 0; i < count; ++i)
        min = std::min(min, copies(i));
    uint64_t above = 0;
    for (uint32_t i = 0; i < count; ++i)
        above += copies(i) > min ? 1 : 0;
    // The result is 16.16 fixed point: the integer part is the lowest copy count, and the fraction
    // is the share of pieces above it. Example: copies {2, 2, 3, 5} give 2 * 65536 + 2 * 65536 / 4
    // = 163840, i.e. 2.5.
    return static_cast<uint32_t>(uint64_t{min} * 65536 + above * 65536 / count);
}

int32_t PiecePicker::SuperSeedPick(const Bitfield& peer_pieces,
                                   std::span<const int32_t> offered_elsewhere) {
    const uint32_t count = geometry_.piece_count;
    Bitfield offered(count);
    for (int32_t piece : offered_elsewhere) {
        // Negative entries mean that peer has no offer, and they are skipped.
        if (piece >= 0) offered.Set(static_cast<uint32_t>(piece));
    }
    uint32_t min = std::numeric_limits<uint32_t>::max();
    scratch_.clear();
    for (uint32_t k = 0; k < have_.ByteCount(); ++k) {
        // Excluded: pieces we lack, pieces the peer has, pieces offered to others.
        const uint8_t excluded =
            static_cast<uint8_t>(~have_.Byte(k) | ByteOr0(peer_pieces, k) | offered.Byte(k));
        // The bit bound stops at piece_count inside the last byte.
        for (uint32_t bit = 0; bit < 8 && k * 8 + bit < count; ++bit) {
            const uint32_t piece = k * 8 + bit;
            const uint32_t availability = rank_[piece] & kRankAvailabilityMask;
            if (availability < min) {
                min = availability;
                scratch_.clear();
            }
            if (!(excluded & (1u << bit)) && availability == min) scratch_.push_back(piece);
        }
    }
    // Returns -1 when no piece is left to offer.
    if (scratch_.empty()) return -1;
    return static_cast<int32_t>(scratch_[random_() % scratch_.size()]);
}

// ---- file priorities -----------------------------------------------------------------------

PriorityFollowUp PiecePicker::ApplyFilePriorities(std::span<const FilePriorityEntry> files,
                                                  bool multi_file, bool quiet) {
    const uint32_t count = geometry_.piece_count;
    const uint64_t piece_length = geometry_.piece_length;
    // Piece value: the highest priority of the files it overlaps; the first and last piece of
    // a wanted file rank one above it, so that the file's ends (headers, indices) come early.
    std::vector<uint8_t> value(count, 0);
    for (const FilePriorityEntry& file : files) {
        // Priority 0, empty files, and files starting at or past the end of the torrent leave
        // their pieces at value 0.
        if (file.priority == 0 || file.length == 0 || piece_length == 0) continue;
        if (file.offset >= geometry_.total_size) continue;
        const uint8_t p = std::min<uint8_t>(file.priority, 15);
        // Example: with 16384-byte pieces, a file at offset 10000 of length 30000 covers pieces 0
        // to 2 (39999 / 16384 = 2). At priority 3, piece 1 gets value 3 and pieces 0 and 2 get
        // value 4.
        const uint64_t first = file.offset / piece_length;
        const uint64_t last =
            std::min<uint64_t>((file.offset + file.length - 1) / piece_length, count - 1);
        for (uint64_t i = first; i <= last; ++i)
            value[i] = std::max<uint8_t>(value[i], p);
        value[first] = std::max<uint8_t>(value[first], static_cast<uint8_t>(p + 1));
        value[last] = std::max<uint8_t>(value[last], static_cast<uint8_t>(p + 1));
    }

    Bitfield partial(count);
    for (const PartialPiece& record : partials_)
        partial.Set(record.piece.value);

    skipped_pieces_ = 0;
    skipped_bytes_ = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t key;
        if (value[i] > 0) {
            // A wanted piece in none of these four states was skipped earlier; it becomes
            // untouched and requestable again.
            if (!requestable_.Get(i) && !untouched_.Get(i) && !have_.Get(i) && !partial.Get(i)) {
                untouched_.Set(i);
                SetRequestable(i, true);
                end_game_ = false;  // a new piece to start: not every block is requested
            }
            // A higher value gives a lower key and so more urgency: value 4 becomes key 12, and
            // value 16 becomes key 0.
            key = static_cast<uint16_t>(16 - value[i]);
        } else {
            // An unwanted piece is never started. A partial one keeps its requestable state and
            // can finish, and only pieces that are neither had nor partial count as skipped.
            untouched_.Clear(i);
            if (!have_.Get(i) && !partial.Get(i)) {
                SetRequestable(i, false);
                ++skipped_pieces_;
                skipped_bytes_ += geometry_.PieceSize(PieceIndex(i));
            }
            key = 15;
        }
        // The availability in the low 12 bits is kept; only the key above it changes.
        rank_[i] = static_cast<uint16_t>((key << 12) | (rank_[i] & kRankAvailabilityMask));
    }
    DebugCheck();
    if (quiet) return {};
    return PriorityFollowUp{multi_file, true};
}

// ---- piece results, recheck and resume -----------------------------------------------------

void PiecePicker::PieceHashPassed(PieceIndex piece) {
    auto it = std::find_if(partials_.begin(), partials_.end(),
                           [&](const PartialPiece& r) { return r.piece == piece; });
    // A piece without a partial leaves every state as it is, including have_.
    if (it == partials_.end()) return;
    for (uint32_t j = 0; j < it->blocks; ++j)
        ReleaseOwner(*it, j);
    // TakeCorruptSenders has to run before this call, since the suspects are dropped here along
    // with the partial.
    ForgetSuspects(*it, UINT32_MAX);
    // Swap with the last record; the order of partial pieces is only a tie-breaker.
    if (it != partials_.end() - 1) *it = std::move(partials_.back());
    partials_.pop_back();
    SetRequestable(piece.value, false);
    untouched_.Clear(piece.value);
    if (!have_.Get(piece.value)) {
        have_.Set(piece.value);
        ++pieces_had_;
    }
    DebugCheck();
}

std::vector<PeerRecord*> PiecePicker::PieceOwners(PieceIndex piece) const {
    std::vector<PeerRecord*> owners;
    if (const PartialPiece* record = FindPartial(piece)) {
        for (PeerRecord* owner : record->block_owners) {
            if (owner != nullptr) owners.push_back(owner);
        }
    }
    // Sorted by pointer value and then deduplicated, so each record appears once, in no meaningful
    // order.
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    return owners;
}

// Returns the piece size for the caller's accounting, or 0 when the piece has no partial.
uint64_t PiecePicker::ResetPiece(PieceIndex piece) {
    PartialPiece* record = MutablePartial(piece);
    if (record == nullptr) return 0;
    const uint64_t size = geometry_.PieceSize(piece);
    completed_bytes_ -= std::min(completed_bytes_, size);
    for (uint32_t j = 0; j < record->blocks; ++j)
        ReleaseOwner(*record, j);
    // Suspects and the failure count survive the reset. RememberFailedBlocks must run before this,
    // because it reads the owners cleared here.
    std::fill(record->block_states.begin(), record->block_states.end(), uint8_t{0});
    record->unrequested = record->blocks;
    record->unwritten = record->blocks;
    SetRequestable(piece.value, true);
    end_game_ = false;
    DebugCheck();
    return size;
}

void PiecePicker::RememberFailedBlocks(PieceIndex piece,
                                       std::span<const Sha1Digest> block_digests) {
    PartialPiece* record = MutablePartial(piece);
    if (record == nullptr) return;
    // Failures are numbered 0, 1, 2, … per piece. Example: the fifth failure (index 4) forgets
    // failure 0 and keeps 1 to 4, so at most kMaxRememberedFailures stay.
    const uint32_t failure = record->failures++;
    if (failure >= kMaxRememberedFailures) {
        ForgetSuspects(*record, failure - kMaxRememberedFailures + 1);
    }
    for (uint32_t j = 0; j < record->blocks && j < block_digests.size(); ++j) {
        PeerRecord* sender = record->block_owners[j];
        if (sender == nullptr) continue;
        // Each suspect holds its own reference on the sender, separate from the block owner's.
        record->suspects.push_back({failure, j, sender, block_digests[j]});
        ++sender->block_references;
    }
}

bool PiecePicker::HasSuspects(PieceIndex piece) const {
    const PartialPiece* record = FindPartial(piece);
    return record != nullptr && !record->suspects.empty();
}

std::vector<PeerRecord*> PiecePicker::TakeCorruptSenders(PieceIndex piece,
                                                         std::span<const Sha1Digest> good_digests) {
    PartialPiece* record = MutablePartial(piece);
    if (record == nullptr) return {};
    // Blame is computed from all remembered failures, and then every suspect reference is
    // released.
    std::vector<PeerRecord*> blamed = CorruptSenders(record->suspects, good_digests);
    ForgetSuspects(*record, UINT32_MAX);
    return blamed;
}

void PiecePicker::ForgetSuspects(PartialPiece& record, uint32_t failure) {
    // Suspects of failures numbered below `failure` are moved to the front in order, then lose
    // their references and are erased. UINT32_MAX forgets all of them.
    auto kept = std::stable_partition(record.suspects.begin(), record.suspects.end(),
                                      [&](const SuspectBlock& s) { return s.failure < failure; });
    for (auto it = record.suspects.begin(); it != kept; ++it)
        --it->sender->block_references;
    record.suspects.erase(record.suspects.begin(), kept);
}

void PiecePicker::DropAllPartials() {
    for (PartialPiece& record : partials_) {
        ForgetSuspects(record, UINT32_MAX);
        for (uint32_t j = 0; j < record.blocks; ++j) {
            if (record.block_owners[j] == nullptr) continue;
            // Only received blocks were counted in completed_bytes_, so only those are subtracted.
            completed_bytes_ -= std::min<uint64_t>(
                completed_bytes_, geometry_.BlockLength(record.piece, BlockIndex(j)));
            ReleaseOwner(record, j);
        }
        // Each dropped piece goes back to untouched and requestable, to be started from scratch.
        untouched_.Set(record.piece.value);
        SetRequestable(record.piece.value, true);
    }
    partials_.clear();
    end_game_ = false;
    DebugCheck();
}

bool PiecePicker::MarkHad(PieceIndex piece) {
    if (piece.value >= geometry_.piece_count || have_.Get(piece.value)) return false;
    // Refused for a piece that has a partial, just as for a piece already had or out of range.
    if (FindPartial(piece) != nullptr) return false;
    have_.Set(piece.value);
    SetRequestable(piece.value, false);
    untouched_.Clear(piece.value);
    ++pieces_had_;
    // The whole piece size is added, since no block of it was counted before.
    completed_bytes_ += geometry_.PieceSize(piece);
    return true;
}

bool PiecePicker::MarkMissing(PieceIndex piece) {
    if (!have_.Get(piece.value)) return false;
    have_.Clear(piece.value);
    SetRequestable(piece.value, true);
    untouched_.Set(piece.value);
    --pieces_had_;
    completed_bytes_ -= std::min<uint64_t>(completed_bytes_, geometry_.PieceSize(piece));
    return true;
}

void PiecePicker::MarkAllHad() {
    // Partials go first so that their owner and suspect references are released.
    DropAllPartials();
    have_.SetAll();
    for (uint32_t i = 0; i < geometry_.piece_count; ++i)
        SetRequestable(i, false);
    untouched_.ClearAll();
    pieces_had_ = geometry_.piece_count;
    completed_bytes_ = geometry_.total_size;
}

bool PiecePicker::RestorePartial(PieceIndex piece, std::span<const uint8_t> written_bits,
                                 PeerRecord& placeholder) {
    if (piece.value >= geometry_.piece_count || have_.Get(piece.value)) return false;
    if (FindPartial(piece) != nullptr) return false;
    PartialPiece& record = CreatePartial(piece);
    // A bitmap of the wrong size still leaves an empty partial, and true comes back. Example: 5
    // blocks need (5 + 7) / 8 = 1 byte.
    if (written_bits.size() != (record.blocks + 7) / 8) return true;
    // The last unwritten block is never restored: it arrives through the normal road, which
    // then writes and hashes the whole piece.
    for (uint32_t j = 0; j < record.blocks && record.unwritten > 1; ++j) {
        // Block j is bit j % 8 of byte j / 8, least significant bit first, and the placeholder
        // record owns every restored block. Example: 4 blocks with all bits set restore only
        // blocks 0 to 2.
        if (!((written_bits[j / 8] >> (j % 8)) & 1)) continue;
        record.block_owners[j] = &placeholder;
        ++placeholder.block_references;
        record.block_states[j] = kBlockRequested | kBlockWritten;
        --record.unrequested;
        --record.unwritten;
        completed_bytes_ += geometry_.BlockLength(piece, BlockIndex(j));
    }
    DebugCheck();
    return true;
}

// ---- helpers -------------------------------------------------------------------------------

bool PiecePicker::PeerHasWanted(const Bitfield& peer_pieces) const {
    for (uint32_t k = 0; k < requestable_.ByteCount(); ++k) {
        // Any requestable piece the peer holds makes us interested.
        if (requestable_.Byte(k) & ByteOr0(peer_pieces, k)) return true;
    }
    return false;
}

const PartialPiece* PiecePicker::FindPartial(PieceIndex piece) const {
    for (const PartialPiece& record : partials_) {
        if (record.piece == piece) return &record;
    }
    return nullptr;
}

PartialPiece* PiecePicker::MutablePartial(PieceIndex piece) {
    // The mutable lookup reuses the const one.
    return const_cast<PartialPiece*>(std::as_const(*this).FindPartial(piece));
}

PartialPiece& PiecePicker::CreatePartial(PieceIndex piece) {
    // A new partial starts with every block unrequested and unwritten, and the piece leaves
    // untouched_.
    PartialPiece& record = partials_.emplace_back();
    record.piece = piece;
    record.blocks = geometry_.BlockCount(piece);
    record.unrequested = record.blocks;
    record.unwritten = record.blocks;
    record.block_states.assign(record.blocks, 0);
    record.block_owners.assign(record.blocks, nullptr);
    untouched_.Clear(piece.value);
    return record;
}

void PiecePicker::SetRequestable(uint32_t piece, bool value) {
    // interest_dirty_ is raised only on a real change.
    if (requestable_.Get(piece) == value) return;
    requestable_.Assign(piece, value);
    interest_dirty_ = true;
}

void PiecePicker::DebugCheck() const {
#ifndef NDEBUG
    uint32_t had = 0;
    for (uint32_t k = 0; k < have_.ByteCount(); ++k) {
        assert((have_.Byte(k) & untouched_.Byte(k)) == 0);  // had pieces are not untouched
        had += static_cast<uint32_t>(std::popcount(have_.Byte(k)));
    }
    assert(had == pieces_had_);
    for (const PartialPiece& record : partials_) {
        assert(!have_.Get(record.piece.value) && !untouched_.Get(record.piece.value));
        uint32_t unrequested = 0;
        uint32_t unwritten = 0;
        for (uint32_t j = 0; j < record.blocks; ++j) {
            const uint8_t state = record.block_states[j];
            unrequested += (state & kBlockRequested) ? 0 : 1;
            unwritten += (state & kBlockWritten) ? 0 : 1;
            // A received block was requested; a written one was received.
            assert(record.block_owners[j] == nullptr || (state & kBlockRequested));
            assert(!(state & kBlockWritten) || record.block_owners[j] != nullptr);
        }
        assert(unrequested == record.unrequested);
        assert(unwritten == record.unwritten);
    }
#endif
}

}  // namespace kv
