#include "engine/verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "engine/block_transfer.h"
#include "engine/torrent_state.h"
#include "peer/peer_log.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

using test::EngineHarness;
using test::TorrentFixture;

// A peer without a socket: a record and the pieces it claims to have.
struct ScriptedPeer {
    PeerRecord* record = nullptr;
    Bitfield pieces;
};

class VerificationTest : public ::testing::Test {
  protected:
    void SetUpTorrent(const TorrentFixture& f) {
        GlobalLogStore().Clear();  // the lines of earlier tests (and repeats) are not ours
        fixture = f;
        t = &h.Add(fixture);  // no files yet: DataChecked, nothing had
    }

    ScriptedPeer NewPeer() {
        std::lock_guard lock(EngineLock);
        t->peer_records.push_back(std::make_unique<PeerRecord>());
        ScriptedPeer peer{t->peer_records.back().get(), Bitfield(t->piece_count)};
        peer.pieces.SetAll();
        t->picker.AvailabilityAdd(peer.pieces, +1);
        return peer;
    }

    // The peer is asked for up to n blocks and sends them; corrupt_block (index into the
    // picked requests) gets a flipped byte.
    std::vector<BlockRequest> Deliver(const ScriptedPeer& peer, size_t n, int corrupt_block = -1) {
        std::lock_guard lock(EngineLock);
        std::vector<BlockRequest> requests(n);
        requests.resize(t->picker.PickBlocks(peer.pieces, requests));
        for (size_t k = 0; k < requests.size(); ++k) {
            const BlockRequest& r = requests[k];
            std::vector<uint8_t> data =
                fixture.Block(t->picker.geometry().PieceOffset(r.piece) + r.begin, r.length);
            if (static_cast<int>(k) == corrupt_block) data[r.length / 2] ^= 0xFF;
            EXPECT_TRUE(BlockReceived(*h.engine, *t, r, std::move(data), *peer.record));
        }
        return requests;
    }

    EngineHarness h;
    TorrentFixture fixture;
    Torrent* t = nullptr;
};

TEST_F(VerificationTest, SameSenderIsBlamedForEveryFailureAndBannedAtTheSixth) {
    SetUpTorrent(test::SmallMultiFile());
    const ScriptedPeer peer = NewPeer();
    LoggerMask = kLogConnection;
    uint32_t piece = 0;
    for (int failure = 1; failure <= 6; ++failure) {
        const std::vector<BlockRequest> sent = Deliver(peer, 2, 0);
        ASSERT_EQ(sent.size(), 2u);
        // The failed piece stays partial and is the one asked for again.
        if (failure > 1) {
            EXPECT_EQ(sent[0].piece.value, piece);
        }
        piece = sent[0].piece.value;
        ASSERT_TRUE(h.WaitFor([&] { return t->hash_fails == failure; }));
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(peer.record->hash_failures, failure);
        EXPECT_EQ(peer.record->banned, failure >= 6 ? 1 : 0) << failure;
        EXPECT_EQ(peer.record->block_references, 0);
        EXPECT_EQ(t->picker.completed_bytes(), 0u);
        EXPECT_FALSE(t->picker.have().Get(piece));
        EXPECT_TRUE(t->picker.requestable().Get(piece));
    }
    EXPECT_EQ(t->wasted_bytes, 6u * t->picker.geometry().PieceSize(PieceIndex(piece)));
    const std::vector<std::string> log = test::EngineHarness::LogLines();
    const std::string line = "*** album: PIECE " + std::to_string(piece) + " FAILED HASH CHECK";
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 6);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Banned: corrupt data in 6 pieces"), 1);
    LoggerMask = 0;
}

TEST_F(VerificationTest, OnlyTheSenderOfABadBlockIsBlamedOnceThePieceVerifies) {
    TorrentFixture f;
    f.name = "four-blocks";
    f.piece_length = 65536;  // four blocks per piece
    f.files = {{"x.bin", 2 * 65536}};
    SetUpTorrent(f);
    const ScriptedPeer a = NewPeer();
    const ScriptedPeer b = NewPeer();
    const ScriptedPeer c = NewPeer();
    auto references = [&] {
        std::lock_guard lock(EngineLock);
        return std::vector<int32_t>{a.record->block_references, b.record->block_references,
                                    c.record->block_references};
    };
    auto failures = [&] {
        std::lock_guard lock(EngineLock);
        return std::vector<int>{a.record->hash_failures, b.record->hash_failures,
                                c.record->hash_failures};
    };

    // First failure: a sends blocks 0 and 1, one of them bad; b block 2; c block 3.
    const std::vector<BlockRequest> from_a = Deliver(a, 2, 1);
    const std::vector<BlockRequest> from_b = Deliver(b, 1);
    const std::vector<BlockRequest> from_c = Deliver(c, 1);
    ASSERT_EQ(from_a.size(), 2u);
    ASSERT_EQ(from_b.size(), 1u);
    ASSERT_EQ(from_c.size(), 1u);
    const PieceIndex piece = from_a[0].piece;
    EXPECT_EQ(from_b[0].piece, piece);
    EXPECT_EQ(from_c[0].block.value, 3u);
    ASSERT_TRUE(h.WaitFor([&] { return t->hash_fails == 1; }));
    // Nobody is known to be wrong yet; the blocks they sent are remembered.
    EXPECT_EQ(failures(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(references(), (std::vector<int32_t>{2, 1, 1}));

    // Second failure: a's first block is bad this time, b sends the other half.
    ASSERT_EQ(Deliver(a, 2, 0).size(), 2u);
    ASSERT_EQ(Deliver(b, 2).size(), 2u);
    ASSERT_TRUE(h.WaitFor([&] { return t->hash_fails == 2; }));
    EXPECT_EQ(failures(), (std::vector<int>{0, 0, 0}));

    // c sends the whole piece: it verifies, and a is blamed once for each failure it caused.
    const std::vector<BlockRequest> good = Deliver(c, 4);
    ASSERT_EQ(good.size(), 4u);
    EXPECT_EQ(good[0].piece, piece);
    ASSERT_TRUE(h.WaitFor([&] { return t->picker.have().Get(piece.value); }));
    EXPECT_EQ(failures(), (std::vector<int>{2, 0, 0}));
    EXPECT_EQ(references(), (std::vector<int32_t>{0, 0, 0}));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(t->picker.FindPartial(piece), nullptr);
}

TEST_F(VerificationTest, VerifiedPiecesFinishTheTorrentOnce) {
    SetUpTorrent(test::SmallMultiFile());
    LoggerMask = kLogPieceComplete;
    const ScriptedPeer peer = NewPeer();
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, *t);
        ASSERT_EQ(t->queue_order, 8);
    }
    for (uint32_t round = 0; round < t->piece_count; ++round) {
        ASSERT_EQ(Deliver(peer, 2).size(), 2u);
        ASSERT_TRUE(h.WaitFor([&] { return t->picker.pieces_had() == round + 1; }));
    }
    LoggerMask = 0;
    std::lock_guard lock(EngineLock);
    EXPECT_TRUE(TorrentIsComplete(*t));
    EXPECT_EQ(TorrentProgress(*t), 1000u);
    EXPECT_EQ(t->queue_order, -1);
    EXPECT_EQ(t->downloaded, fixture.TotalSize());
    EXPECT_FALSE(t->job_flags & kJobDataUnchanged);
    const std::vector<EngineEvent> events = h.engine->events.Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (EngineEvent{EngineEventKind::kFinished, t->serial}));
    const std::vector<std::string> log = test::EngineHarness::LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "album: Piece 0 complete"), log.end());
    for (size_t i = 0; i < fixture.files.size(); ++i) {
        EXPECT_EQ(FileReadAll(fixture.FilePath(h.data_dir(), i)).value_or(""),
                  fixture.Data(fixture.FileOffset(i), fixture.files[i].size))
            << i;
    }
}

TEST_F(VerificationTest, FailedWriteStopsTheTorrentWithItsError) {
    SetUpTorrent(test::SmallMultiFile());
    // A plain file where the torrent's folder should be: no file below it can be created.
    const std::string blocker = h.dir / "blocker";
    (void)FileWriteAll(blocker, std::string("x"));
    const ScriptedPeer peer = NewPeer();
    {
        std::lock_guard lock(EngineLock);
        t->storage->SetDataPath(blocker + "/album");
        TorrentForceStart(*h.engine, *t);
    }
    ASSERT_EQ(Deliver(peer, 2).size(), 2u);
    // The first failed write stops the torrent; the second one is still on its way then, and
    // settles its accounts only when it comes back.
    ASSERT_TRUE(h.WaitFor([&] { return (t->state & kStateError) != 0; }));
    ASSERT_TRUE(h.WaitIdle(*t));
    std::lock_guard lock(EngineLock);
    EXPECT_FALSE(t->state & kStateRunning);
    EXPECT_FALSE(t->error_text.empty());
    EXPECT_EQ(t->picker.completed_bytes(), 0u);
    EXPECT_EQ(peer.record->block_references, 0);
    const std::vector<EngineEvent> events = h.engine->events.Drain();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, EngineEventKind::kError);
}

// No block passes through an empty file at the start, at the end or on a block boundary.
TEST_F(VerificationTest, EmptyFilesAtTheEdgesExistOnceTheTorrentFinishes) {
    TorrentFixture f;
    f.name = "edges";
    f.files = {{"first.txt", 0},
               {"a.bin", 16384},
               {"boundary/mark", 0},
               {"b.bin", 50000},
               {"last.txt", 0}};
    SetUpTorrent(f);
    const ScriptedPeer peer = NewPeer();
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, *t);
    }
    // The picker hands out one piece at a time.
    for (int round = 0; round < 10 && !Deliver(peer, 8).empty(); ++round)
        ASSERT_TRUE(h.WaitIdle(*t));
    ASSERT_TRUE(
        h.WaitFor([&] { return TorrentIsFinished(*t) && t->storage->pending_requests == 0; }));
    for (size_t i : {0, 2, 4}) {
        EXPECT_EQ(PathSize(fixture.FilePath(h.data_dir(), i)), 0u) << fixture.files[i].path;
    }
    std::lock_guard lock(EngineLock);
    EXPECT_FALSE(t->state & kStateError);
}

std::atomic<uint64_t> g_staged_free_space{0};

std::optional<uint64_t> StagedFreeSpace(const FileHandle&) {
    return g_staged_free_space.load();
}

// The disk has room for the first file but not for the second: the torrent stops with both
// sizes, keeps the pieces it verified, and starts again once there is room.
TEST_F(VerificationTest, NoRoomToReserveStopsTheTorrentUntilThereIsRoom) {
    TorrentFixture f;
    f.name = "big";
    f.files = {{"a.bin", 65536}, {"b.bin", 200000}};
    SetUpTorrent(f);
    g_staged_free_space = 100000;
    const ScriptedPeer peer = NewPeer();
    {
        std::lock_guard lock(EngineLock);
        t->storage->free_space_probe = StagedFreeSpace;
        TorrentForceStart(*h.engine, *t);
    }
    Deliver(peer, 20);
    ASSERT_TRUE(
        h.WaitFor([&] { return (t->state & kStateError) && h.disk->outstanding_requests() == 0; }));
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(t->error_text, "Not enough free space: needs 195.3 kB, 97.6 kB free: " +
                                     t->storage->FullPath(1));
        EXPECT_FALSE(t->state & kStateRunning);
        EXPECT_TRUE(t->picker.have().Get(0));
        EXPECT_TRUE(t->picker.have().Get(1));
        EXPECT_EQ(t->picker.pieces_had(), 2u);
        EXPECT_EQ(PathSize(fixture.FilePath(h.data_dir(), 1)).value_or(1), 0u);  // nothing taken
    }

    g_staged_free_space = uint64_t{1} << 40;
    {
        std::lock_guard lock(EngineLock);
        TorrentStart(*h.engine, *t);
    }
    ASSERT_TRUE(h.WaitFor([&] { return (t->state & kStateRunning) != 0; }));
    Deliver(peer, 20);
    ASSERT_TRUE(h.WaitFor([&] { return TorrentIsComplete(*t); }));
    std::lock_guard lock(EngineLock);
    EXPECT_FALSE(t->state & kStateError);
    EXPECT_EQ(FileReadAll(fixture.FilePath(h.data_dir(), 1)).value_or(""),
              fixture.Data(65536, 200000));
}

}  // namespace
}  // namespace kv
