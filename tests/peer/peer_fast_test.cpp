// The fast extension: the allowed fast set, and a session with a peer whose handshake offers
// the extension (have all and have none, rejects instead of silence, allowed fast pieces both
// ways, suggestions ignored).
#include <gtest/gtest.h>

#include <algorithm>

#include "peer/allowed_fast.h"
#include "peer/peer_log.h"
#include "tests/peer/peer_session_fixture.h"

namespace kv {
namespace {

using test::LargeFixture;
using PeerFastTest = test::PeerSessionFixture;

// An info hash whose every byte is the given value.
InfoHash Filled(uint8_t byte) {
    InfoHash hash;
    hash.fill(byte);
    return hash;
}

TEST(AllowedFastSetTest, MatchesTheSetOtherClientsComputeAndStaysInRange) {
    // 80.4.4.200 and an info hash of 0xAA bytes, 1,313 pieces: the published example.
    const uint32_t address = (80u << 24) | (4u << 16) | (4u << 8) | 200u;
    const InfoHash hash = Filled(0xAA);
    // The set is listed in the order it is made, so the nine-piece call below starts with these
    // same seven pieces.
    EXPECT_EQ(AllowedFastSet(address, hash, 1313, 7),
              (std::vector<uint32_t>{1059, 431, 808, 1217, 287, 376, 1188}));
    EXPECT_EQ(AllowedFastSet(address, hash, 1313, 9),
              (std::vector<uint32_t>{1059, 431, 808, 1217, 287, 376, 1188, 353, 508}));
    // The whole /24 shares one set.
    EXPECT_EQ(AllowedFastSet(address ^ 0x7F, hash, 1313, 9),
              AllowedFastSet(address, hash, 1313, 9));

    // A torrent with fewer pieces than the set: every piece once; none at all: nothing.
    std::vector<uint32_t> all = AllowedFastSet(address, hash, 3, kAllowedFastOffered);
    // Sorted because the set comes in the order it is made. Three sorted entries prove that each
    // of the three pieces appears exactly once.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<uint32_t>{0, 1, 2}));
    // A torrent with zero pieces gives an empty set rather than looping for pieces that do not
    // exist.
    EXPECT_TRUE(AllowedFastSet(address, hash, 0, kAllowedFastOffered).empty());
}

// The n-th piece (from 0) outside the connection's allowed fast set.
uint32_t NotAllowed(const PeerConnection& c, uint32_t n) {
    // Short-circuit evaluation means only pieces outside the set count n down. Example: with the
    // set {0, 2} and n = 1, piece 1 brings n from 1 to 0 and piece 3 is returned.
    for (uint32_t piece = 0;; ++piece) {
        if (std::count(c.allowed_fast_out.begin(), c.allowed_fast_out.end(), piece) == 0 &&
            n-- == 0) {
            return piece;
        }
    }
}

// Keeps the arrival order, so a comparison with AllowedFastSet also checks the order the engine
// sent.
std::vector<uint32_t> PiecesOf(const std::vector<WireMessage>& messages) {
    std::vector<uint32_t> pieces;
    for (const WireMessage& m : messages)
        pieces.push_back(m.piece);
    return pieces;
}

TEST_F(PeerFastTest, ASeedGreetsAFastPeerWithHaveAllAndItsAllowedFastSet) {
    Torrent& t = Start(LargeFixture(), true);
    Connect(/*extensions=*/false, /*fast=*/true);
    EXPECT_TRUE(conn->fast);
    EXPECT_NE(reader->handshake.reserved[7] & 0x04, 0);
    // A seed greets a fast peer with HaveAll instead of a bitfield.
    EXPECT_EQ(reader->Count(WireMessageId::kBitfield), 0u);
    EXPECT_EQ(reader->Count(WireMessageId::kHaveAll), 1u);
    // Computed from the same address and info hash the engine uses for this connection, so the
    // engine must offer exactly this list in this order.
    const std::vector<uint32_t> expected =
        AllowedFastSet(test::kLoopback, t.info_hash, t.piece_count, kAllowedFastOffered);
    EXPECT_EQ(PiecesOf(reader->Take(WireMessageId::kAllowedFast)), expected);
    EXPECT_EQ(expected.size(), kAllowedFastOffered);
}

TEST_F(PeerFastTest, AnEmptyTorrentSaysHaveNoneAndOffersPiecesOnceItHasThem) {
    Start(LargeFixture(), false);
    Connect(/*extensions=*/false, /*fast=*/true);
    EXPECT_EQ(reader->Count(WireMessageId::kHaveNone), 1u);
    EXPECT_EQ(reader->Count(WireMessageId::kAllowedFast), 0u);  // nothing to serve yet
    // The outgoing set is computed even though no AllowedFast is sent while nothing can be served.
    ASSERT_EQ(conn->allowed_fast_out.size(), kAllowedFastOffered);
    const uint32_t piece = conn->allowed_fast_out[3];
    {
        std::lock_guard lock(EngineLock);
        // One have for a piece in the set and one for a piece outside it. Only the first should
        // bring an AllowedFast.
        conn->SendHave(PieceIndex(piece));
        conn->SendHave(PieceIndex(NotAllowed(*conn, 0)));
    }
    Exchange();
    EXPECT_EQ(PiecesOf(reader->Take(WireMessageId::kAllowedFast)), std::vector<uint32_t>{piece});
}

TEST_F(PeerFastTest, ChokedRequestsAreRejectedUnlessAllowedFastAndAChokeRejectsTheQueue) {
    test::ScopedLoggerMask mask(kLogFast | kLogBadRequest);
    Torrent& t = Start(LargeFixture(), true);
    Connect(/*extensions=*/false, /*fast=*/true);
    const uint32_t allowed = conn->allowed_fast_out[0];
    const uint32_t other = NotAllowed(*conn, 0);

    // Choked: a piece outside the set is rejected at once, one inside it is served.
    Send(EncodeRequest(other, 0, kBlockSize));
    // Asks for the second block of the allowed piece, so the served data can be checked at an
    // offset that is not zero.
    Send(EncodeRequest(allowed, kBlockSize, kBlockSize));
    const std::vector<WireMessage> rejects = reader->Take(WireMessageId::kReject);
    ASSERT_EQ(rejects.size(), 1u);
    EXPECT_EQ(rejects[0].piece, other);
    EXPECT_EQ(rejects[0].begin, 0u);
    EXPECT_EQ(rejects[0].length, kBlockSize);
    // Flushes the engine's sends and reads for 20 ms at a time until the served block arrives.
    ASSERT_TRUE(h.WaitFor([&] {
        std::lock_guard lock(EngineLock);
        conn->SendPump();
        (void)peer->Read(*reader, 20, 0);
        return reader->Count(WireMessageId::kPiece) == 1;
    }));
    const WireMessage first = reader->Take(WireMessageId::kPiece)[0];
    EXPECT_EQ(first.piece, allowed);
    EXPECT_EQ(first.block,
              fixture.Block(t.picker.geometry().PieceOffset(PieceIndex(allowed)) + kBlockSize,
                            kBlockSize));

    // Unchoked, requests queue up; a cancel is answered by a reject, and a choke rejects all
    // but the allowed fast request, which is still served: every request gets one answer.
    {
        std::lock_guard lock(EngineLock);
        conn->SetChoke(false);
    }
    // Only messages after this mark count as answers to the batch below.
    const size_t mark = reader->messages.size();
    const std::vector<std::pair<uint32_t, uint32_t>> asked = {
        {other, 0}, {other, kBlockSize}, {allowed, 0}, {NotAllowed(*conn, 1), 0}};
    std::vector<uint8_t> batch;
    for (auto [piece, begin] : asked) {
        const WireRequestBytes r = EncodeRequest(piece, begin, kBlockSize);
        batch.insert(batch.end(), r.begin(), r.end());
    }
    // Cancels the second request, so that request must be answered by a reject and not by data.
    const WireRequestBytes cancel = EncodeCancel(other, kBlockSize, kBlockSize);
    batch.insert(batch.end(), cancel.begin(), cancel.end());
    peer->Send(batch);
    {
        std::lock_guard lock(EngineLock);
        // Parsing the batch and choking under one lock lets the choke land before anything is
        // served. It rejects both queued requests outside the set and keeps only the allowed one.
        conn->OnEvents(kFdRead);
        (void)conn->Process();
        conn->SetChoke(true);
        EXPECT_EQ(conn->upload_queue.size(), 1u);
    }
    std::vector<std::pair<uint32_t, uint32_t>> answered;
    std::vector<uint32_t> served;
    ASSERT_TRUE(h.WaitFor([&] {
        std::lock_guard lock(EngineLock);
        conn->SendPump();
        (void)peer->Read(*reader, 20, 0);
        answered.clear();
        served.clear();
        for (size_t i = mark; i < reader->messages.size(); ++i) {
            const WireMessage& m = reader->messages[i];
            if (m.id == WireMessageId::kPiece) served.push_back(m.piece);
            if (m.id == WireMessageId::kReject || m.id == WireMessageId::kPiece) {
                answered.emplace_back(m.piece, m.begin);
            }
        }
        return answered.size() >= asked.size();
    }));
    std::vector<std::pair<uint32_t, uint32_t>> sorted_asked = asked;
    std::sort(sorted_asked.begin(), sorted_asked.end());
    std::sort(answered.begin(), answered.end());
    // Comparing the sorted lists proves that each request got exactly one answer, a reject or a
    // piece.
    EXPECT_EQ(answered, sorted_asked);
    // Only the allowed fast request was served with data.
    EXPECT_EQ(served, std::vector<uint32_t>{allowed});
    EXPECT_TRUE(ConnectionOpen());
}

TEST_F(PeerFastTest, RequestsPastTheQueueBoundAreRejectedAndReadingGoesOn) {
    Start(LargeFixture(), true);
    Connect(/*extensions=*/false, /*fast=*/true);
    SendState(WireMessageId::kInterested);
    {
        std::lock_guard lock(EngineLock);
        conn->SetChoke(false);
    }
    constexpr uint32_t kLength = 16;
    // One hundred more requests than the upload queue may hold, so some must overflow.
    const size_t total = kMaxUploadRequests + 100;
    std::vector<uint8_t> many;
    for (size_t i = 0; i < total; ++i) {
        const WireRequestBytes r = EncodeRequest(
            static_cast<uint32_t>(i % 4), static_cast<uint32_t>(i % 1000) * kLength, kLength);
        many.insert(many.end(), r.begin(), r.end());
    }
    peer->Send(many);
    Exchange(false);
    ASSERT_TRUE(ConnectionOpen());
    // Overflow is handled by rejecting requests, not by growing the queue or pausing the socket,
    // as the next two checks also show.
    EXPECT_LE(conn->upload_queue.size(), kMaxUploadRequests);
    EXPECT_TRUE(conn->receive_queue.empty());
    EXPECT_FALSE(conn->HasFlag(kSocketReceivePaused));
    // Keeps reading, processing and sending until every one of the requests has either a piece or
    // a reject.
    ASSERT_TRUE(h.WaitFor(
        [&] {
            std::lock_guard lock(EngineLock);
            conn->OnEvents(kFdRead | kFdWrite);
            (void)conn->Process();
            conn->SendPump();
            (void)peer->Read(*reader, 20, 0);
            return reader->Count(WireMessageId::kPiece) + reader->Count(WireMessageId::kReject) ==
                   total;
        },
        30000));
    EXPECT_GE(reader->Count(WireMessageId::kReject), 1u);
    EXPECT_TRUE(conn->upload_queue.empty());
}

TEST_F(PeerFastTest, HaveAllCountsEveryPieceAndARejectFreesTheBlockAtOnce) {
    test::ScopedLoggerMask mask(kLogFast);
    Torrent& t = Start(LargeFixture(), false);
    Connect(/*extensions=*/false, /*fast=*/true);
    SendState(WireMessageId::kHaveAll);
    // HaveAll counts every piece of the torrent as held by the peer.
    EXPECT_EQ(conn->peer_piece_count, t.piece_count);
    EXPECT_EQ(reader->Count(WireMessageId::kInterested), 1u);
    SendState(WireMessageId::kUnchoke);
    const std::vector<BlockRequest> asked = Outstanding(8);
    ASSERT_GE(asked.size(), 2u);

    // Nobody else holds the rejected block: the picker hands it out again.
    const BlockRequest rejected = asked[0];
    // Rejects the first outstanding request. The block must go back to the picker at once, without
    // waiting for a timeout.
    Send(EncodeReject(rejected.piece.value, rejected.begin, rejected.length));
    EXPECT_TRUE(ConnectionOpen());
    {
        std::lock_guard lock(EngineLock);
        EXPECT_FALSE(conn->HasRequest(rejected.piece, rejected.block));
        Bitfield all(t.piece_count);
        all.SetAll();
        BlockRequest again;
        // With every piece marked available, the picker's first choice is the rejected block
        // again.
        ASSERT_EQ(t.picker.PickBlocks(all, std::span(&again, 1)), 1u);
        EXPECT_EQ(again.piece, rejected.piece);
        EXPECT_EQ(again.block, rejected.block);
    }
    // A reject of something never asked for, a suggestion of a piece that does not exist and
    // have none are all taken calmly.
    Send(EncodeReject(0, 0, 3));
    // The suggested piece index is past the end of the torrent.
    Send(EncodePieceMessage(WireMessageId::kSuggest, t.piece_count + 7));
    EXPECT_EQ(test::CountLogLines("Got Reject Unrequested: 0:0->3"), 1u);
    SendState(WireMessageId::kHaveNone);
    // HaveNone drops the peer's count back to zero, and the connection stays open.
    EXPECT_EQ(conn->peer_piece_count, 0u);
    EXPECT_TRUE(ConnectionOpen());
}

TEST_F(PeerFastTest, WhileChokedOnlyAllowedFastPiecesAreAskedAndTheirRequestsSurviveAChoke) {
    Torrent& t = Start(LargeFixture(), false);
    Connect(/*extensions=*/false, /*fast=*/true);
    SendState(WireMessageId::kHaveAll);
    // Out of range, and past the bound: ignored.
    Send(EncodePieceMessage(WireMessageId::kAllowedFast, t.piece_count));
    // Offers kAllowedFastKept + 5 pieces starting at 40, after the out-of-range index above.
    for (uint32_t piece = 0; piece < kAllowedFastKept + 5; ++piece)
        peer->Send(EncodePieceMessage(WireMessageId::kAllowedFast, 40 + piece));
    Exchange();
    // Only the first kAllowedFastKept in-range pieces are kept, so the out-of-range index and the
    // surplus are dropped.
    ASSERT_EQ(conn->allowed_fast_in.size(), kAllowedFastKept);
    EXPECT_EQ(conn->allowed_fast_in.front(), 40u);
    Second();
    // While choked, every request sent stays inside the kept set.
    ASSERT_GE(reader->Count(WireMessageId::kRequest), 1u);
    for (const WireMessage& r : reader->Take(WireMessageId::kRequest)) {
        EXPECT_TRUE(r.piece >= 40 && r.piece < 40 + kAllowedFastKept) << r.piece;
    }

    // Unchoked, the requests spread to any piece; a choke drops those outside the set.
    SendState(WireMessageId::kUnchoke);
    {
        std::lock_guard lock(EngineLock);
        // A deep pipeline lets requests go beyond the kept set once the peer unchokes.
        conn->pipeline_depth = 100;
    }
    Second();
    {
        std::lock_guard lock(EngineLock);
        EXPECT_TRUE(std::any_of(
            conn->our_requests.begin(), conn->our_requests.end(), [](const BlockRequest& r) {
                return r.piece.value < 40 || r.piece.value >= 40 + kAllowedFastKept;
            }));
    }
    SendState(WireMessageId::kChoke);
    std::lock_guard lock(EngineLock);
    ASSERT_FALSE(conn->our_requests.empty());
    // After the choke only requests for kept pieces remain.
    for (const BlockRequest& r : conn->our_requests) {
        EXPECT_TRUE(r.piece.value >= 40 && r.piece.value < 40 + kAllowedFastKept) << r.piece.value;
    }
}

TEST_F(PeerFastTest, APeerWithoutTheExtensionGetsTheBaseProtocolAndItsIdsAreRefused) {
    test::ScopedLoggerMask mask(kLogBadRequest);
    Start(LargeFixture(), true);
    Connect();
    EXPECT_FALSE(conn->fast);
    // Without the extension the peer gets a plain bitfield.
    EXPECT_EQ(reader->Count(WireMessageId::kBitfield), 1u);
    EXPECT_EQ(reader->Count(WireMessageId::kHaveAll), 0u);
    EXPECT_EQ(reader->Count(WireMessageId::kAllowedFast), 0u);
    const size_t before = reader->messages.size();
    Send(EncodeRequest(0, 0, kBlockSize));  // choked: ignored in silence
    EXPECT_EQ(reader->messages.size(), before);
    EXPECT_EQ(test::CountLogLines("Got Request while choked: 0:0->16384"), 1u);
    // HaveAll from a peer that never offered the extension closes the connection.
    SendState(WireMessageId::kHaveAll);
    EXPECT_FALSE(ConnectionOpen());
}

}  // namespace
}  // namespace kv
