#include "engine/piece_picker.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {
namespace {

// "1101" -> pieces 0, 1 and 3 set.
Bitfield Bits(std::string_view pattern) {
    Bitfield bits(static_cast<uint32_t>(pattern.size()));
    for (uint32_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '1') bits.Set(i);
    }
    return bits;
}

uint32_t Key(const PiecePicker& picker, uint32_t piece) {
    return picker.rank(PieceIndex(piece)) >> 12;
}

class PiecePickerTest : public ::testing::Test {
  protected:
    // Random values the picker will draw, in order; 0 once they run out.
    std::deque<uint32_t> randoms;
    PiecePicker picker{[this] {
        if (randoms.empty()) return 0u;
        const uint32_t value = randoms.front();
        randoms.pop_front();
        return value;
    }};

    // count pieces of two blocks each unless told otherwise.
    void Init(uint32_t count, uint32_t piece_length = 2 * kBlockSize, uint64_t total = 0) {
        picker.PickerInit(piece_length, count, total ? total : uint64_t{count} * piece_length);
    }

    // Availability per piece, e.g. {1, 5, 3, 2}.
    void SetAvailability(std::initializer_list<int> counts) {
        uint32_t piece = 0;
        for (int n : counts) {
            for (int k = 0; k < n; ++k)
                picker.AvailabilityHave(PieceIndex(piece));
            ++piece;
        }
    }

    std::vector<BlockRequest> Pick(const Bitfield& peer, size_t n) {
        std::vector<BlockRequest> out(n);
        out.resize(picker.PickBlocks(peer, out));
        return out;
    }

    static std::set<uint32_t> Pieces(const std::vector<BlockRequest>& requests) {
        std::set<uint32_t> pieces;
        for (const BlockRequest& r : requests)
            pieces.insert(r.piece.value);
        return pieces;
    }

    // Receives and writes a block; returns the write decision.
    BlockWrittenDecision Deliver(const BlockRequest& request, PeerRecord& from) {
        EXPECT_TRUE(picker.BlockReceived(request, from).accepted);
        return picker.BlockWritten(request.piece, request.block, kErrSuccess);
    }

    static BlockRequest Block(uint32_t piece, uint32_t block, uint32_t length = kBlockSize) {
        return BlockRequest{PieceIndex(piece), BlockIndex(block), block * kBlockSize, length};
    }
};

TEST_F(PiecePickerTest, FirstPieceIsUniformAmongCandidatesIgnoringRarity) {
    // Whatever the availabilities, the random draw indexes all four pieces in order.
    for (uint32_t draw = 0; draw < 4; ++draw) {
        Init(4);
        SetAvailability({1, 5, 3, 2});
        randoms = {draw};
        const std::vector<BlockRequest> requests = Pick(Bits("1111"), 2);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], Block(draw, 0));
        EXPECT_EQ(requests[1], Block(draw, 1));
    }
}

TEST_F(PiecePickerTest, AfterTheFirstPieceRarerWinsAndPriorityBeatsRarity) {
    Init(7);
    ASSERT_TRUE(picker.MarkHad(PieceIndex(0)));
    SetAvailability({0, 5, 1, 5, 9, 9, 9});
    randoms = {1};  // a single candidate: the draw must not matter
    EXPECT_EQ(Pieces(Pick(Bits("1111000"), 2)), std::set<uint32_t>{2});

    // File A (pieces 0..3) is normal: keys 7 8 8 7. File B (4..6) is high: keys 3 4 3.
    // Every key-3/4 piece comes before any key-7/8 piece, however common it is.
    const uint64_t piece = 2 * kBlockSize;
    const FilePriorityEntry files[] = {{0, 4 * piece, 8}, {4 * piece, 3 * piece, 12}};
    (void)picker.ApplyFilePriorities(files, true, true);
    std::vector<uint32_t> order;
    for (int k = 0; k < 5; ++k) {
        const std::set<uint32_t> pieces = Pieces(Pick(Bits("0111111"), 2));
        ASSERT_EQ(pieces.size(), 1u);
        order.push_back(*pieces.begin());
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 6, 5, 3, 1}));
}

TEST_F(PiecePickerTest, FirstAndLastPiecesOfAFileRankAboveItsInnerPieces) {
    // Two normal files: A covers pieces 0..2 and ends inside piece 2, B covers 2..5.
    Init(6);
    const uint64_t piece = 2 * kBlockSize;
    const FilePriorityEntry files[] = {{0, 2 * piece + 100, 8},
                                       {2 * piece + 100, 4 * piece - 100, 8}};
    (void)picker.ApplyFilePriorities(files, true, true);
    const std::vector<uint32_t> keys = {Key(picker, 0), Key(picker, 1), Key(picker, 2),
                                        Key(picker, 3), Key(picker, 4), Key(picker, 5)};
    EXPECT_EQ(keys, (std::vector<uint32_t>{7, 8, 7, 8, 8, 7}));

    // Key 7 wins over key 8 even when the key-8 piece is rarer.
    ASSERT_TRUE(picker.MarkHad(PieceIndex(0)));
    SetAvailability({0, 1, 6, 1, 1, 6});
    EXPECT_EQ(Pieces(Pick(Bits("011111"), 2)), std::set<uint32_t>{2});
}

TEST_F(PiecePickerTest, StartedPiecesAreFinishedBeforeNewOnesAndTheMostUrgentFirst) {
    Init(4, 4 * kBlockSize);  // four blocks per piece
    randoms = {2};
    ASSERT_EQ(Pieces(Pick(Bits("1111"), 1)), std::set<uint32_t>{2});
    // Another peer without piece 2 starts a piece of its own.
    randoms = {0};
    ASSERT_EQ(Pieces(Pick(Bits("1100"), 1)), std::set<uint32_t>{0});
    // A peer with everything continues both started pieces (first in order on equal
    // rank) before it starts a third.
    randoms = {0};
    const std::vector<BlockRequest> requests = Pick(Bits("1111"), 7);
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0], Block(2, 1));
    EXPECT_EQ(requests[2], Block(2, 3));
    EXPECT_EQ(requests[3], Block(0, 1));
    EXPECT_EQ(requests[5], Block(0, 3));
    EXPECT_EQ(requests[6], Block(1, 0));
}

TEST_F(PiecePickerTest, FullyRequestedPieceLeavesRequestableAndADroppedRequestBringsItBack) {
    Init(2);
    (void)picker.TakeInterestDirty();
    randoms = {1};
    const std::vector<BlockRequest> requests = Pick(Bits("11"), 2);
    ASSERT_EQ(Pieces(requests), std::set<uint32_t>{1});
    EXPECT_FALSE(picker.requestable().Get(1));
    EXPECT_TRUE(picker.TakeInterestDirty());
    EXPECT_FALSE(picker.PeerHasWanted(Bits("01")));

    picker.RequestDropped(PieceIndex(1), BlockIndex(1), nullptr);
    EXPECT_TRUE(picker.requestable().Get(1));
    EXPECT_TRUE(picker.TakeInterestDirty());
    EXPECT_EQ(Pick(Bits("01"), 4), (std::vector<BlockRequest>{Block(1, 1)}));
}

TEST_F(PiecePickerTest, NothingToPickFromAPeerWithoutWantedPieces) {
    Init(3);
    ASSERT_TRUE(picker.MarkHad(PieceIndex(1)));
    EXPECT_TRUE(Pick(Bits("010"), 4).empty());
    EXPECT_TRUE(Pick(Bits("000"), 4).empty());
    // A bitfield of another length is read only as far as it goes.
    EXPECT_TRUE(Pick(Bits("0"), 4).empty());
}

TEST_F(PiecePickerTest, EndGameStartsOnlyWhenEveryWantedBlockIsRequested) {
    Init(2);
    EXPECT_FALSE(picker.CheckEndGame());  // nothing started
    randoms = {0};
    ASSERT_EQ(Pick(Bits("11"), 2).size(), 2u);
    EXPECT_FALSE(picker.CheckEndGame());  // piece 1 untouched
    ASSERT_EQ(Pick(Bits("11"), 1).size(), 1u);
    EXPECT_FALSE(picker.CheckEndGame());  // a block of piece 1 unrequested
    ASSERT_EQ(Pick(Bits("11"), 1).size(), 1u);
    (void)picker.TakeInterestDirty();
    EXPECT_TRUE(picker.CheckEndGame());
    // Both pieces can be asked for again, so interest is re-evaluated.
    EXPECT_TRUE(picker.requestable().Get(0));
    EXPECT_TRUE(picker.requestable().Get(1));
    EXPECT_TRUE(picker.TakeInterestDirty());
}

// Two pieces of two blocks, every block requested from peer A: end-game is due.
class EndGameTest : public PiecePickerTest {
  protected:
    void SetUp() override {
        Init(2);
        randoms = {0};
        ASSERT_EQ(Pick(Bits("11"), 4).size(), 4u);
        EXPECT_FALSE(picker.requestable().Get(0));
        ASSERT_TRUE(picker.CheckEndGame());
        ASSERT_TRUE(picker.in_end_game());
    }
};

TEST_F(EndGameTest, PeersAskingInTurnGetDifferentBlocksThenOnePieceIsHandedOutAgain) {
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (int turn = 0; turn < 4; ++turn) {
        const std::vector<BlockRequest> got = Pick(Bits("11"), 8);  // at most one in end-game
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(seen.insert({got[0].piece.value, got[0].block.value}).second);
    }
    EXPECT_EQ(seen.size(), 4u);
    // Every missing block has been handed out once: the draw selects piece 1 for a new pass.
    randoms = {1};
    EXPECT_EQ(Pick(Bits("11"), 8), (std::vector<BlockRequest>{Block(1, 0)}));
    EXPECT_EQ(Pick(Bits("11"), 8), (std::vector<BlockRequest>{Block(1, 1)}));
    // A peer that has only piece 0 then still gets a block of piece 0.
    randoms = {0};
    EXPECT_EQ(Pick(Bits("10"), 8), (std::vector<BlockRequest>{Block(0, 0)}));
}

TEST_F(EndGameTest, FirstCopyCancelsTheOthersAndLaterCopiesAreRefused) {
    PeerRecord a, b;
    ASSERT_EQ(Pick(Bits("11"), 1), (std::vector<BlockRequest>{Block(0, 0)}));
    const BlockReceivedDecision first = picker.BlockReceived(Block(0, 0), a);
    EXPECT_TRUE(first.accepted);
    EXPECT_TRUE(first.cancel_at_other_peers);
    EXPECT_EQ(first.write_offset, 0u);
    EXPECT_EQ(a.block_references, 1);
    EXPECT_FALSE(picker.BlockReceived(Block(0, 0), b).accepted);
    EXPECT_EQ(b.block_references, 0);
    // A block only ever asked of one peer cancels nothing.
    const BlockReceivedDecision plain = picker.BlockReceived(Block(1, 1), b);
    EXPECT_TRUE(plain.accepted);
    EXPECT_FALSE(plain.cancel_at_other_peers);
    EXPECT_EQ(plain.write_offset, 3 * uint64_t{kBlockSize});
    EXPECT_EQ(picker.completed_bytes(), 2 * uint64_t{kBlockSize});
    // Received blocks are not handed out again.
    for (int turn = 0; turn < 4; ++turn) {
        for (const BlockRequest& r : Pick(Bits("11"), 1)) {
            EXPECT_NE(r, Block(0, 0));
            EXPECT_NE(r, Block(1, 1));
        }
    }
}

TEST_F(EndGameTest, ADroppedRequestEndsEndGameOnlyWhenNoPeerStillHasTheBlock) {
    ASSERT_EQ(Pick(Bits("11"), 1), (std::vector<BlockRequest>{Block(0, 0)}));
    // Two other peers still have it: nothing changes.
    picker.RequestDropped(PieceIndex(0), BlockIndex(0), [] { return 2u; });
    EXPECT_TRUE(picker.in_end_game());
    // One other peer still has it: it stays requested there as an ordinary request.
    picker.RequestDropped(PieceIndex(0), BlockIndex(0), [] { return 1u; });
    EXPECT_TRUE(picker.in_end_game());
    EXPECT_EQ(picker.FindPartial(PieceIndex(0))->block_states[0], kBlockRequested);
    // The last one drops it: the block can be requested again and end-game is over.
    picker.RequestDropped(PieceIndex(0), BlockIndex(0), [] { return 0u; });
    EXPECT_FALSE(picker.in_end_game());
    EXPECT_EQ(picker.FindPartial(PieceIndex(0))->unrequested, 1u);
    EXPECT_EQ(Pick(Bits("11"), 4), (std::vector<BlockRequest>{Block(0, 0)}));
}

TEST_F(PiecePickerTest, LastBlockWrittenAsksForTheHashAndAWriteErrorGivesTheBlockBack) {
    // Three pieces of 32768 bytes, the last one 1 byte: one block of length 1.
    Init(3, 2 * kBlockSize, 4 * kBlockSize + 1);
    PeerRecord peer;
    randoms = {2};
    const std::vector<BlockRequest> last = Pick(Bits("111"), 1);
    ASSERT_EQ(last, (std::vector<BlockRequest>{Block(2, 0, 1)}));
    const BlockWrittenDecision done = Deliver(last[0], peer);
    EXPECT_TRUE(done.hash_piece);
    EXPECT_EQ(done.hash_offset, 4 * uint64_t{kBlockSize});
    EXPECT_EQ(done.hash_length, 1u);
    EXPECT_EQ(picker.completed_bytes(), 1u);

    randoms = {0};
    const std::vector<BlockRequest> first = Pick(Bits("111"), 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FALSE(Deliver(first[0], peer).hash_piece);
    ASSERT_TRUE(picker.BlockReceived(first[1], peer).accepted);
    EXPECT_EQ(peer.block_references, 3);
    const BlockWrittenDecision failed = picker.BlockWritten(first[1].piece, first[1].block, 112);
    EXPECT_EQ(failed.error, 112u);
    EXPECT_FALSE(failed.hash_piece);
    EXPECT_EQ(peer.block_references, 2);
    EXPECT_EQ(picker.completed_bytes(), 1u + kBlockSize);
    EXPECT_TRUE(picker.requestable().Get(first[1].piece.value));
    EXPECT_EQ(Pick(Bits("100"), 4), (std::vector<BlockRequest>{first[1]}));
}

TEST_F(PiecePickerTest, HashResultsBlameEachOwnerOnceAndAFailedPieceIsFetchedAgain) {
    Init(2, 4 * kBlockSize);
    PeerRecord a, b, c;
    randoms = {0};
    const std::vector<BlockRequest> blocks = Pick(Bits("11"), 4);
    ASSERT_EQ(blocks.size(), 4u);
    PeerRecord* senders[] = {&a, &b, &a, &c};
    BlockWrittenDecision last;
    for (int j = 0; j < 4; ++j)
        last = Deliver(blocks[j], *senders[j]);
    ASSERT_TRUE(last.hash_piece);

    std::vector<PeerRecord*> owners = picker.PieceOwners(PieceIndex(0));
    EXPECT_EQ(std::set<PeerRecord*>(owners.begin(), owners.end()),
              (std::set<PeerRecord*>{&a, &b, &c}));
    EXPECT_EQ(owners.size(), 3u);

    EXPECT_EQ(picker.ResetPiece(PieceIndex(0)), 4 * uint64_t{kBlockSize});
    EXPECT_EQ(a.block_references + b.block_references + c.block_references, 0);
    EXPECT_EQ(picker.completed_bytes(), 0u);
    EXPECT_EQ(Pick(Bits("10"), 4).size(), 4u);

    for (int j = 0; j < 4; ++j)
        last = Deliver(blocks[j], a);
    ASSERT_TRUE(last.hash_piece);
    picker.PieceHashPassed(PieceIndex(0));
    EXPECT_EQ(a.block_references, 0);
    EXPECT_TRUE(picker.have().Get(0));
    EXPECT_EQ(picker.pieces_had(), 1u);
    EXPECT_TRUE(picker.partials().empty());
    EXPECT_FALSE(picker.IsFinished());
}

TEST_F(PiecePickerTest, SkippedFilesCountTheirUntouchedPiecesAndKeepStartedOnesLast) {
    // Files: A pieces 0..1, B pieces 2..3 (normal), C pieces 4..5.
    Init(6);
    const uint64_t piece = 2 * kBlockSize;
    ASSERT_TRUE(picker.MarkHad(PieceIndex(5)));
    randoms = {1};
    ASSERT_EQ(Pieces(Pick(Bits("111111"), 1)), std::set<uint32_t>{1});  // half of piece 1
    randoms = {0};
    ASSERT_EQ(Pieces(Pick(Bits("001000"), 1)), std::set<uint32_t>{2});  // half of piece 2

    FilePriorityEntry files[] = {
        {0, 2 * piece, 0}, {2 * piece, 2 * piece, 8}, {4 * piece, 2 * piece, 0}};
    const PriorityFollowUp follow = picker.ApplyFilePriorities(files, true, false);
    EXPECT_TRUE(follow.sync_part_file);
    EXPECT_TRUE(follow.renumber_queue);
    // Pieces 0 and 4 are skipped; 1 is started and 5 is had, so they are not.
    EXPECT_EQ(picker.skipped_pieces(), 2u);
    EXPECT_EQ(picker.skipped_bytes(), 2 * piece);
    EXPECT_FALSE(picker.requestable().Get(0));
    EXPECT_FALSE(picker.requestable().Get(4));
    EXPECT_TRUE(picker.requestable().Get(1));
    EXPECT_EQ(Key(picker, 1), 15u);
    EXPECT_EQ(picker.untouched().Count(), 1u);  // piece 3

    // The started piece of the skipped file is finished, but after the wanted one.
    const std::vector<BlockRequest> next = Pick(Bits("111111"), 4);
    ASSERT_EQ(next.size(), 4u);
    EXPECT_EQ(next[0], Block(2, 1));
    EXPECT_EQ(next[1], Block(1, 1));
    EXPECT_EQ(next[2].piece.value, 3u);  // never 0 or 4

    // Wanting file A again makes piece 0 untouched and ends end-game.
    ASSERT_TRUE(picker.CheckEndGame());
    files[0].priority = 4;
    EXPECT_EQ(picker.ApplyFilePriorities(files, false, false).sync_part_file, false);
    EXPECT_FALSE(picker.in_end_game());
    EXPECT_TRUE(picker.untouched().Get(0));
    EXPECT_TRUE(picker.requestable().Get(0));
    EXPECT_EQ(picker.skipped_pieces(), 1u);
    const PriorityFollowUp quiet = picker.ApplyFilePriorities(files, true, true);
    EXPECT_FALSE(quiet.sync_part_file || quiet.renumber_queue);
}

TEST_F(PiecePickerTest, AvailabilityStaysBalancedAndKeepsThePriorityKey) {
    Init(5);
    const Bitfield a = Bits("11010");
    const Bitfield b = Bits("01110");
    picker.AvailabilityAdd(a, +1);
    picker.AvailabilityAdd(b, +1);
    picker.AvailabilityHave(PieceIndex(4));
    ASSERT_TRUE(picker.MarkHad(PieceIndex(0)));
    EXPECT_EQ(picker.PieceAvailabilityBytes(), (std::vector<uint8_t>{2, 2, 1, 2, 1}));
    // Smallest count 1 (pieces 2 and 4), three of five pieces above it: 1 + 3/5.
    EXPECT_EQ(picker.DistributedCopies(), 65536u + 3u * 65536u / 5u);

    picker.AvailabilityAdd(a, -1);
    picker.AvailabilityAdd(b, -1);
    picker.AvailabilityAdd(Bits("00001"), -1);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(picker.Availability(PieceIndex(i)), 0u);
        EXPECT_EQ(picker.rank(PieceIndex(i)), kRankInitial);
    }
    // One leave too many does not eat into the key.
    picker.AvailabilityAdd(a, -1);
    EXPECT_EQ(picker.rank(PieceIndex(0)), kRankInitial);
}

TEST_F(PiecePickerTest, DistributedCopiesOfATorrentWithoutPiecesIsZero) {
    picker.PickerInit(16384, 0, 0);
    EXPECT_EQ(picker.DistributedCopies(), 0u);
    EXPECT_TRUE(picker.PieceAvailabilityBytes().empty());
    EXPECT_TRUE(Pick(Bitfield(0), 4).empty());
}

TEST_F(PiecePickerTest, SuperSeedingOffersARarestPieceThePeerLacksAndNoOneElseIsOffered) {
    Init(6);
    picker.MarkAllHad();
    SetAvailability({1, 1, 2, 1, 3, 1});
    // The peer has 0 and another connection was offered 3: pieces 1 and 5 remain.
    const int32_t offered[] = {-1, 3};
    randoms = {1};
    EXPECT_EQ(picker.SuperSeedPick(Bits("100000"), offered), 5);
    randoms = {0};
    EXPECT_EQ(picker.SuperSeedPick(Bits("100000"), offered), 1);
    // The rarest pieces all excluded: nothing to offer now, not a more common piece.
    EXPECT_EQ(picker.SuperSeedPick(Bits("110001"), offered), -1);
    // A piece we do not have is never offered.
    ASSERT_TRUE(picker.MarkMissing(PieceIndex(1)));
    randoms = {0};
    EXPECT_EQ(picker.SuperSeedPick(Bits("100000"), offered), 5);
}

TEST_F(PiecePickerTest, RestoredPartialPieceLeavesItsLastBlockToDownload) {
    Init(2, 4 * kBlockSize);
    PeerRecord placeholder;
    const uint8_t all_written[] = {0x0F};
    ASSERT_TRUE(picker.RestorePartial(PieceIndex(1), all_written, placeholder));
    const PartialPiece* record = picker.FindPartial(PieceIndex(1));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->unwritten, 1u);
    EXPECT_EQ(placeholder.block_references, 3);
    EXPECT_EQ(picker.completed_bytes(), 3 * uint64_t{kBlockSize});
    EXPECT_FALSE(picker.untouched().Get(1));

    PeerRecord peer;
    const std::vector<BlockRequest> rest = Pick(Bits("01"), 4);
    ASSERT_EQ(rest, (std::vector<BlockRequest>{Block(1, 3)}));
    EXPECT_TRUE(Deliver(rest[0], peer).hash_piece);

    // A recheck drops the partial piece and its received bytes.
    picker.DropAllPartials();
    EXPECT_EQ(placeholder.block_references + peer.block_references, 0);
    EXPECT_EQ(picker.completed_bytes(), 0u);
    EXPECT_TRUE(picker.untouched().Get(1));
    EXPECT_FALSE(picker.RestorePartial(PieceIndex(2), all_written, placeholder));
}

}  // namespace
}  // namespace kv
