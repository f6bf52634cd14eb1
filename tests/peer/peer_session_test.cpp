// The peer session against a scripted peer on the other end of a socket pair. The network
// thread does not run: the test hands the connection its events, runs the engine tick by hand
// and steps engine time itself, so every second of the session is under its control.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "engine/engine_tick.h"
#include "engine/magnet_torrent.h"
#include "engine/own_address.h"
#include "engine/peer_record.h"
#include "engine/torrent_peers.h"
#include "engine/torrent_status.h"
#include "engine/verification.h"
#include "net/connection_limits.h"
#include "os/file.h"
#include "peer/extension_protocol.h"
#include "peer/metadata_message.h"
#include "peer/peer_log.h"
#include "tests/peer/peer_session_fixture.h"

namespace kv {
namespace {

using test::LargeFixture;
using test::RawPeer;
using test::TorrentFixture;
using test::WireReader;
using PeerSessionTest = test::PeerSessionFixture;

TEST_F(PeerSessionTest, PipelineStartsAtTwoFollowsTheDownloadRateAndIsToppedUpWhenHalfFree) {
    Start(LargeFixture(), false);
    Connect();
    SendAllPieces();
    EXPECT_EQ(reader->Count(WireMessageId::kInterested), 1u);
    SendState(WireMessageId::kUnchoke);
    EXPECT_EQ(reader->Count(WireMessageId::kRequest), 2u);

    // A hundred thousand bytes a second: twelve seconds' worth is 73 blocks.
    {
        std::lock_guard lock(EngineLock);
        conn->meter.download_average = 100000;
    }
    Second();  // 2 outstanding is more than half of the old depth 2: the depth moves first
    EXPECT_EQ(conn->pipeline_depth, 73);
    EXPECT_EQ(reader->Count(WireMessageId::kRequest), 2u);
    Second();
    EXPECT_EQ(conn->our_requests.size(), 73u);
    EXPECT_EQ(reader->Count(WireMessageId::kRequest), 73u);

    // Never more than 150, however fast the peer.
    {
        std::lock_guard lock(EngineLock);
        conn->meter.download_average = 50'000'000;
    }
    Second();
    Second();
    EXPECT_EQ(conn->pipeline_depth, 150);
    EXPECT_EQ(conn->our_requests.size(), 150u);

    // While more than half of the depth is outstanding, neither answers nor seconds top up;
    // the block that leaves half of it free brings new requests at once.
    SendBlocks(Outstanding(70));
    EXPECT_EQ(conn->our_requests.size(), 80u);
    Second();
    EXPECT_EQ(conn->our_requests.size(), 80u);
    SendBlocks(Outstanding(5));
    EXPECT_EQ(conn->our_requests.size(), 150u);
    EXPECT_EQ(reader->Count(WireMessageId::kRequest), 225u);
    EXPECT_EQ(torrent->wasted_bytes, 0u);

    // A choke gives everything back to the picker.
    SendState(WireMessageId::kChoke);
    std::lock_guard lock(EngineLock);
    EXPECT_TRUE(conn->our_requests.empty());
    EXPECT_EQ(conn->request_clock, 0u);
    EXPECT_FALSE(torrent->picker.partials().empty());
    for (const PartialPiece& p : torrent->picker.partials()) {
        for (uint32_t j = 0; j < p.blocks; ++j) {  // only received blocks stay requested
            EXPECT_EQ((p.block_states[j] & kBlockRequested) != 0, p.block_owners[j] != nullptr)
                << "piece " << p.piece.value << " block " << j;
        }
    }
}

// No second passes here: interest, requests and the growth of the pipeline all follow what
// arrives, in the pass that handles it.
TEST_F(PeerSessionTest, InterestLeavesAtOnceAndEachBlockWidensThePipelineByOne) {
    Start(LargeFixture(), false);
    Connect();
    Bitfield all(torrent->piece_count);
    all.SetAll();
    peer->Send(EncodeBitfield(all));
    Exchange(/*flush=*/false);
    EXPECT_EQ(reader->Count(WireMessageId::kInterested), 1u);
    peer->Send(EncodeState(WireMessageId::kUnchoke));
    Exchange(false);
    EXPECT_EQ(reader->Count(WireMessageId::kRequest), 2u);

    // Every block answered adds one to the depth and the pipeline is filled to it.
    size_t answered = 0;
    for (uint8_t depth = 3; depth <= 10; ++depth) {
        SendBlocks(Outstanding(1));
        ++answered;
        EXPECT_EQ(conn->pipeline_depth, depth);
        EXPECT_EQ(conn->our_requests.size(), depth);
    }
    EXPECT_EQ(reader->Count(WireMessageId::kRequest), answered + 10);

    // Up to the cap of 150, and no further.
    while (answered < 200) {
        const std::vector<BlockRequest> batch = Outstanding(8);
        SendBlocks(batch);
        answered += batch.size();
        ASSERT_LE(conn->pipeline_depth, kPipelineMax);
    }
    EXPECT_EQ(conn->pipeline_depth, kPipelineMax);
    EXPECT_EQ(torrent->wasted_bytes, 0u);
}

// Requests run out for a moment whenever the peer's next have is on its way: saying not
// interested at once would make the peer choke and unchoke us.
TEST_F(PeerSessionTest, NotInterestedWaitsAWhileAndAHaveInTimeCancelsIt) {
    Start(LargeFixture(), false);
    Connect();
    Bitfield one(torrent->piece_count);
    one.Set(0);
    SendBitfield(one);
    EXPECT_EQ(reader->Count(WireMessageId::kInterested), 1u);
    const Bitfield none(torrent->piece_count);
    SendBitfield(none);  // the peer has nothing we want any more
    for (uint32_t s = 1; s < kNotInterestedDelaySeconds; ++s)
        Second();
    EXPECT_TRUE(conn->am_interested);
    Send(EncodeHave(5));
    for (uint32_t s = 0; s < 2 * kNotInterestedDelaySeconds; ++s)
        Second();
    EXPECT_EQ(reader->Count(WireMessageId::kNotInterested), 0u);
    EXPECT_TRUE(conn->am_interested);

    // Without a have it goes out once the while is over, and only once.
    SendBitfield(none);
    for (uint32_t s = 0; s < 2 * kNotInterestedDelaySeconds; ++s)
        Second();
    EXPECT_FALSE(conn->am_interested);
    EXPECT_EQ(reader->Count(WireMessageId::kNotInterested), 1u);
    EXPECT_EQ(reader->Count(WireMessageId::kInterested), 1u);
}

// An incoming handshake with our own peer id is ourselves: closed, and its address learnt.
TEST_F(PeerSessionTest, AnIncomingHandshakeWithOurOwnIdTeachesOurAddress) {
    test::ScopedLoggerMask mask(kLogConnection);
    Start(test::SmallMultiFile(), true);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    peer = std::make_unique<RawPeer>(fds[1]);
    {
        std::lock_guard lock(EngineLock);
        conn = PeerConnectionAccept(net, *h.engine, fds[0], 0x0A000005);
    }
    peer->SendHandshake(torrent->info_hash, h.engine->peer_id);
    Exchange();
    EXPECT_FALSE(ConnectionOpen());
    EXPECT_TRUE(peer->WaitClosed());
    std::lock_guard lock(EngineLock);
    EXPECT_TRUE(torrent->peer_records.empty());
    h.engine_config.bind_port = 6881;
    EXPECT_TRUE(IsOwnListenAddress(*h.engine, 0x0A000005, 6881));
    EXPECT_EQ(test::CountLogLines("Disconnect: Own connection"), 1u);
}

TEST_F(PeerSessionTest, APeerLosingInterestKeepsItsSlotUntilTheNextFullRound) {
    Start(test::SmallMultiFile(), true);
    Connect();
    SendState(WireMessageId::kInterested);
    EXPECT_EQ(reader->Count(WireMessageId::kUnchoke), 1u);
    SendState(WireMessageId::kNotInterested);
    SendState(WireMessageId::kInterested);
    EXPECT_EQ(reader->Count(WireMessageId::kChoke), 0u);
    EXPECT_EQ(reader->Count(WireMessageId::kUnchoke), 1u);
    EXPECT_FALSE(conn->am_choking);

    SendState(WireMessageId::kNotInterested);
    for (uint32_t s = 0; s <= kChokeRoundSeconds; ++s)
        Second();
    EXPECT_TRUE(conn->am_choking);
    EXPECT_EQ(reader->Count(WireMessageId::kChoke), 1u);
}

// A choke drops our requests, but the blocks already on their way are kept: the piece
// completes from them and passes its hash check, and nothing is asked twice.
TEST_F(PeerSessionTest, BlocksArrivingAfterAChokeAreKeptAndTheirPieceVerifies) {
    test::ScopedLoggerMask mask(kLogGotPiece | kLogGotPieceUnrequested);
    Start(LargeFixture(), false);
    Connect();
    SendAllPieces();
    SendState(WireMessageId::kUnchoke);
    const std::vector<BlockRequest> sent = Outstanding(2);
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].piece, sent[1].piece);  // the two blocks of one 32 KiB piece
    SendState(WireMessageId::kChoke);
    EXPECT_TRUE(conn->our_requests.empty());
    SendBlocks(sent);
    const PieceIndex piece = sent[0].piece;
    EXPECT_TRUE(h.WaitFor([&] { return torrent->picker.have().Get(piece.value); }));
    EXPECT_EQ(torrent->wasted_bytes, 0u);
    const auto line = [](const char* what, const BlockRequest& r) {
        return std::string(what) + std::to_string(r.piece.value) + ":" + std::to_string(r.begin) +
               "->" + std::to_string(r.begin + r.length);
    };
    for (const BlockRequest& r : sent)
        EXPECT_EQ(test::CountLogLines(line("Got Piece (late): ", r)), 1u);

    // A block nobody wants any more (its piece is had) is still unrequested waste.
    SendBlocks({sent[0]});
    EXPECT_EQ(torrent->wasted_bytes, uint64_t{kBlockSize});
    EXPECT_EQ(test::CountLogLines(line("Got Piece Unrequested: ", sent[0])), 1u);
    EXPECT_EQ(reader->Count(WireMessageId::kRequest), 2u);
}

TEST_F(PeerSessionTest, APeerSilentForAMinuteIsSnubbedAndRecoversAfterTwoTimelyBlocks) {
    Start(LargeFixture(), false);
    Connect();
    SendAllPieces();
    SendState(WireMessageId::kUnchoke);
    for (int s = 1; s < 60; ++s)
        Second();
    EXPECT_FALSE(conn->snubbed);
    EXPECT_EQ(conn->pipeline_depth, 4);
    Second();
    EXPECT_TRUE(conn->snubbed);
    EXPECT_EQ(conn->pipeline_depth, 1);

    // The first block comes 60 s after the clock started: still snubbed, but the clock restarts.
    SendBlocks(Outstanding(1));
    EXPECT_TRUE(conn->snubbed);
    for (int s = 0; s < 10; ++s)
        Second();
    EXPECT_TRUE(conn->snubbed);
    const size_t outstanding = conn->our_requests.size();
    EXPECT_GT(outstanding, 0u);  // no new requests while snubbed with some out
    SendBlocks(Outstanding(1));
    EXPECT_FALSE(conn->snubbed);
    Second();
    EXPECT_EQ(conn->pipeline_depth, 4);
}

TEST_F(PeerSessionTest, ServesRequestsFromDiskCancelsOneAndDropsTheRestOnChoke) {
    test::ScopedLoggerMask mask(kLogBadRequest);
    Start(test::SmallMultiFile(), true);
    Connect();
    EXPECT_EQ(reader->Count(WireMessageId::kBitfield), 1u);

    // Choked peers are not served; their requests are only logged.
    const WireRequestBytes request = EncodeRequest(0, 0, kBlockSize);
    Send(request);
    EXPECT_TRUE(conn->upload_queue.empty());
    EXPECT_EQ(test::CountLogLines("Got Request while choked: 0:0->16384"), 1u);

    {
        std::lock_guard lock(EngineLock);
        conn->SetChoke(false);
    }
    std::vector<uint8_t> many;
    for (int i = 0; i < 600; ++i)
        many.insert(many.end(), request.begin(), request.end());
    peer->Send(many);
    Exchange(false);
    EXPECT_TRUE(ConnectionOpen());
    EXPECT_EQ(conn->upload_queue.size(), 600u);

    // The first answer carries the block from disk.
    ASSERT_TRUE(h.WaitFor([&] {
        conn->SendPump();
        return conn->upload_queue.size() < 600u;
    }));
    Exchange();
    const std::vector<WireMessage> pieces = reader->Take(WireMessageId::kPiece);
    ASSERT_GE(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].piece, 0u);
    EXPECT_EQ(pieces[0].begin, 0u);
    EXPECT_EQ(pieces[0].block, fixture.Block(0, kBlockSize));
    EXPECT_EQ(conn->record->uploaded, kBlockSize * pieces.size());

    // A cancel takes one out; choking drops the rest, and reads on their way are discarded.
    const size_t queued = conn->upload_queue.size();
    Send(EncodeCancel(0, 0, kBlockSize));
    EXPECT_EQ(conn->upload_queue.size(), queued - 1);
    {
        std::lock_guard lock(EngineLock);
        conn->SetChoke(true);
        EXPECT_TRUE(conn->upload_queue.empty());
    }
    for (int i = 0; i < 20; ++i) {
        h.Pass();
        Exchange();
    }
    EXPECT_TRUE(h.WaitIdle(*torrent));
    Exchange();
    ASSERT_FALSE(reader->messages.empty());
    const size_t choke_at = [&] {
        for (size_t i = reader->messages.size(); i-- > 0;) {
            if (reader->messages[i].id == WireMessageId::kChoke) return i;
        }
        return reader->messages.size();
    }();
    ASSERT_LT(choke_at, reader->messages.size());
    for (size_t i = choke_at; i < reader->messages.size(); ++i)
        EXPECT_NE(reader->messages[i].id, WireMessageId::kPiece);
    EXPECT_TRUE(ConnectionOpen());
}

// A new connection has no upload rate yet, so it reads a single block ahead. Each block that
// goes out makes room for the next read: the peer's whole pipeline is answered without more
// requests and without waiting for the rate of the next second.
TEST_F(PeerSessionTest, EachBlockSentReadsTheNextWithoutWaitingForASecond) {
    Start(test::SmallMultiFile(), true);
    Connect();
    SendState(WireMessageId::kInterested);
    {
        std::lock_guard lock(EngineLock);
        conn->SetChoke(false);
        ASSERT_EQ(conn->meter.upload_average, 0u);
    }
    std::vector<uint8_t> six;
    for (uint32_t piece = 0; piece < 3; ++piece) {
        for (uint32_t begin : {0u, kBlockSize}) {
            const WireRequestBytes request = EncodeRequest(piece, begin, kBlockSize);
            six.insert(six.end(), request.begin(), request.end());
        }
    }
    peer->Send(six);
    Exchange();
    // Passes only: no second goes by.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reader->Count(WireMessageId::kPiece) < 6) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << reader->Count(WireMessageId::kPiece) << " of 6 blocks";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        h.Pass();
        Exchange();
    }
    EXPECT_TRUE(conn->upload_queue.empty());
}

// A peer that pipelines deeper than the queue holds is not left waiting for the requests past
// it: they stay unread until the queue has room, and every one is answered in the end.
TEST_F(PeerSessionTest, RequestsPastTheQueueBoundWaitUnreadAndAreAllAnswered) {
    Start(test::SmallMultiFile(), true);
    Connect();
    SendState(WireMessageId::kInterested);  // the choker keeps it unchoked
    {
        std::lock_guard lock(EngineLock);
        conn->SetChoke(false);
    }
    // Small requests keep the test quick; the queue counts requests, not bytes.
    constexpr uint32_t kLength = 16;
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
    EXPECT_EQ(conn->upload_queue.size(), kMaxUploadRequests);
    // The rest waits in the receive queue, and more from the peer is not read meanwhile, so
    // a peer that never stops asking cannot make us hold more.
    const size_t unread = conn->receive_queue.size();
    EXPECT_EQ(unread, 100u * 17);
    peer->Send(EncodeRequest(0, 0, kLength));
    Exchange(false);
    EXPECT_EQ(conn->receive_queue.size(), unread);
    EXPECT_EQ(conn->upload_queue.size(), kMaxUploadRequests);

    ASSERT_TRUE(h.WaitFor(
        [&] {
            if (conn == nullptr) return true;
            conn->OnEvents(kFdRead | kFdWrite);
            if (conn->Process()) {
                conn = nullptr;
                return true;
            }
            conn->SendPump();
            (void)peer->Read(*reader, 20, 0);
            return reader->Count(WireMessageId::kPiece) == total + 1;
        },
        30000));
    ASSERT_TRUE(ConnectionOpen());
    for (const WireMessage& piece : reader->Take(WireMessageId::kPiece)) {
        const uint64_t offset =
            torrent->picker.geometry().PieceOffset(PieceIndex(piece.piece)) + piece.begin;
        ASSERT_EQ(piece.block, fixture.Block(offset, kLength)) << piece.piece << ":" << piece.begin;
    }
    EXPECT_TRUE(conn->upload_queue.empty());
    EXPECT_TRUE(conn->receive_queue.empty());
}

TEST_F(PeerSessionTest, InterestOfAPeerThatHasEverythingDoesNotCount) {
    Start(LargeFixture(), false);
    Connect();
    SendAllPieces();
    SendState(WireMessageId::kInterested);
    EXPECT_FALSE(conn->peer_interested);
    Bitfield most(torrent->piece_count);
    most.SetAll();
    most.Clear(5);
    SendBitfield(most);
    SendState(WireMessageId::kInterested);
    EXPECT_TRUE(conn->peer_interested);
    SendState(WireMessageId::kNotInterested);
    EXPECT_FALSE(conn->peer_interested);
}

TEST_F(PeerSessionTest, HavesCountOnceAndASeedMeetingASeedIsDisconnected) {
    test::ScopedLoggerMask mask(kLogGotHave | kLogGotBadHave);
    Start(test::SmallMultiFile(), true);
    Connect();
    Bitfield most(torrent->piece_count);
    most.SetAll();
    most.Clear(3);
    SendBitfield(most);
    EXPECT_EQ(conn->peer_piece_count, torrent->piece_count - 1);
    EXPECT_EQ(torrent->picker.Availability(PieceIndex(0)), 1u);
    Send(EncodeHave(1));
    EXPECT_EQ(test::CountLogLines("Got Bad Have 1"), 1u);
    EXPECT_TRUE(ConnectionOpen());
    EXPECT_EQ(torrent->picker.Availability(PieceIndex(1)), 1u);
    EXPECT_EQ(conn->record->is_seed, 0);

    PeerRecord* record = conn->record;
    Send(EncodeHave(3));  // now it has everything, and so do we
    EXPECT_FALSE(peer_open);
    std::lock_guard lock(EngineLock);
    EXPECT_TRUE(torrent->peers.empty());
    EXPECT_EQ(record->is_seed, 1);
    EXPECT_EQ(record->connection, nullptr);
    EXPECT_EQ(torrent->picker.Availability(PieceIndex(0)), 0u);  // its pieces left with it
}

TEST_F(PeerSessionTest, LazyBitfieldHidesPiecesThatFollowAsHaves) {
    h.engine_config.peer_lazy_bitfield = 1;
    Start(test::SmallMultiFile(), true);  // 4 pieces
    Connect();
    const std::vector<WireMessage> bitfields = reader->Take(WireMessageId::kBitfield);
    ASSERT_EQ(bitfields.size(), 1u);
    const std::vector<WireMessage> haves = reader->Take(WireMessageId::kHave);
    EXPECT_EQ(bitfields[0].bitfield.Count() + haves.size(), torrent->piece_count);
    for (const WireMessage& have : haves)
        EXPECT_FALSE(bitfields[0].bitfield.Get(have.piece)) << have.piece;
}

TEST_F(PeerSessionTest, SuperSeedingOffersOnePieceAndRefusesRequestsForOthers) {
    Start(test::SmallMultiFile(), true);
    {
        std::lock_guard lock(EngineLock);
        torrent->job_flags |= kJobSuperSeeding;
    }
    Connect();
    EXPECT_EQ(reader->Count(WireMessageId::kBitfield), 0u);
    SendState(WireMessageId::kInterested);  // an uninterested peer loses its slot at a round
    EXPECT_FALSE(conn->am_choking);
    // Offers come at random, about one second in ten.
    for (int s = 0; s < 600 && conn->offered_piece < 0; ++s)
        Second();
    ASSERT_GE(conn->offered_piece, 0);
    const uint32_t offered = static_cast<uint32_t>(conn->offered_piece);
    const std::vector<WireMessage> haves = reader->Take(WireMessageId::kHave);
    ASSERT_EQ(haves.size(), 1u);
    EXPECT_EQ(haves[0].piece, offered);

    Send(EncodeRequest(offered, 0, kBlockSize));
    EXPECT_EQ(conn->upload_queue.size(), 1u);
    test::ScopedLoggerMask mask(kLogBadRequest | kLogConnection);
    const uint32_t other = (offered + 1) % torrent->piece_count;
    Send(EncodeRequest(other, 0, kBlockSize));
    EXPECT_FALSE(peer_open);
    EXPECT_EQ(
        test::CountLogLines("Got Bad Request in SS mode: " + std::to_string(other) + ":0->16384"),
        1u);
    EXPECT_EQ(test::CountLogLines("Disconnect: Bad packet"), 1u);
}

TEST_F(PeerSessionTest, AHaveWaitsInTheQueueForASecondUnlessAnUnchokeTakesItAlong) {
    test::ScopedLoggerMask mask(kLogAggregation);
    Start(test::SmallMultiFile(), true);
    Connect();
    const size_t before = reader->messages.size();
    {
        std::lock_guard lock(EngineLock);
        PeersSendHave(*torrent, PieceIndex(2));
        EXPECT_TRUE(conn->HasFlag(kSocketSendHeld));
        EXPECT_EQ(conn->hold.countdown, 1);
    }
    Exchange(false);
    EXPECT_EQ(reader->messages.size(), before);
    h.Second();
    Exchange(false);
    EXPECT_EQ(test::CountLogLines("Sending 9 bytes of aggregated data"), 1u);
    ASSERT_EQ(reader->messages.size(), before + 1);

    // An unchoke leaves in the pass that queued it, and the held have goes with it.
    {
        std::lock_guard lock(EngineLock);
        PeersSendHave(*torrent, PieceIndex(3));
        EXPECT_TRUE(conn->HasFlag(kSocketSendHeld));
        conn->SetChoke(false);
        EXPECT_FALSE(conn->HasFlag(kSocketSendHeld));
    }
    Exchange(false);
    ASSERT_EQ(reader->messages.size(), before + 3);
    EXPECT_EQ(reader->messages[before + 1].id, WireMessageId::kHave);
    EXPECT_EQ(reader->messages[before + 2].id, WireMessageId::kUnchoke);
    EXPECT_EQ(test::CountLogLines("Sending 9 bytes of aggregated data"), 1u);
}

TEST_F(PeerSessionTest, KeepAliveAfterTwoMinutesOfSilence) {
    test::ScopedLoggerMask mask(kLogKeepAlive);
    Start(test::SmallMultiFile(), true);
    Connect();
    for (int s = 1; s < 120; ++s)
        Second();
    EXPECT_EQ(reader->Count(WireMessageId::kKeepAlive), 0u);
    Second();
    EXPECT_EQ(reader->Count(WireMessageId::kKeepAlive), 1u);
    EXPECT_EQ(test::CountLogLines("Send Keepalive"), 1u);
    const WireKeepAliveBytes keep_alive = EncodeKeepAlive();
    Send(keep_alive);
    EXPECT_EQ(test::CountLogLines("Got KeepAlive"), 1u);
}

TEST_F(PeerSessionTest, IdleConnectionsCloseAfterFiveMinutes) {
    Start(test::SmallMultiFile(), true);
    Connect();
    const int64_t start = EngineTimeNow();
    {
        std::lock_guard lock(EngineLock);
        SetEngineTime(start + 300);
        EngineMinuteWork(*h.engine);
        EXPECT_EQ(torrent->peers.size(), 1u);
        SetEngineTime(start + 301);
        EngineMinuteWork(*h.engine);
        EXPECT_TRUE(torrent->peers.empty());
    }
    Exchange();
    EXPECT_FALSE(peer_open);
}

TEST_F(PeerSessionTest, TimeOutLogsThePeerErrorAndCloses) {
    test::ScopedLoggerMask mask(kLogConnection);
    Start(test::SmallMultiFile(), true);
    Connect();
    EXPECT_EQ(conn->timer, kPeerIdleTimeout);
    {
        std::lock_guard lock(EngineLock);
        conn->OnTimer();
    }
    Exchange();
    EXPECT_FALSE(peer_open);
    EXPECT_EQ(test::CountLogLines("Disconnect: Peer error: offline (timed out)"), 1u);
    // The line names the peer by address and client.
    const std::vector<std::string> lines = test::EngineHarness::LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("127.0.0.1       : [", 0), 0u) << lines.back();
}

TEST_F(PeerSessionTest, SpareBitsOfABitfieldAreNotPieces) {
    Start(test::SmallMultiFile(), false);  // 4 pieces: the byte has 4 spare bits
    Connect();
    Send(std::vector<uint8_t>{0, 0, 0, 2, 5, 0xFF});
    EXPECT_TRUE(ConnectionOpen());
    EXPECT_EQ(conn->peer_piece_count, 4u);
    EXPECT_EQ(conn->record->is_seed, 1);
    EXPECT_TRUE(conn->am_interested);
}

TEST_F(PeerSessionTest, HavesSetThePeersDownloadRateAtTheMinute) {
    Start(test::SmallMultiFile(), false);
    Connect();
    Send(EncodeHave(0));  // 32768 bytes
    Send(EncodeHave(3));  // the last piece: 130000 - 3 x 32768 = 31696 bytes
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(conn->have_bytes, 32768u + 31696u);
    conn->MinuteSample();
    EXPECT_FLOAT_EQ(conn->peer_download_rate, (32768.0f + 31696.0f) / 60);
    conn->MinuteSample();
    EXPECT_FLOAT_EQ(conn->peer_download_rate, 0);  // the second sample replaces too
    conn->have_bytes = 6000;
    conn->MinuteSample();
    EXPECT_FLOAT_EQ(conn->peer_download_rate, 100.0f / 3);  // later ones keep 2/3
    EXPECT_EQ(conn->rate_samples, 2);
}

TEST_F(PeerSessionTest, IncomingPeersBeyondTheConnectionLimitsAreClosed) {
    Start(test::SmallMultiFile(), true);
    // A new peer is kept while fewer than conns_globally exist, counting itself: room for one.
    h.engine_config.conns_globally = GlobalConnectionCounters().peer_connections + 2;
    Connect();
    EXPECT_TRUE(ConnectionOpen());

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    RawPeer other(fds[1]);
    PeerConnection* extra = nullptr;
    {
        std::lock_guard lock(EngineLock);
        extra = PeerConnectionAccept(net, *h.engine, fds[0], test::kLoopback + 1);
    }
    other.SendHandshake(torrent->info_hash, test::TestPeerId('Q', "-XX0001-"));
    {
        std::lock_guard lock(EngineLock);
        extra->OnEvents(kFdRead | kFdWrite);
        EXPECT_TRUE(extra->Process());  // closed before its handshake is read, and removed
    }
    EXPECT_TRUE(other.WaitClosed());

    // A torrent at its own limit refuses once the handshake names it.
    h.engine_config.conns_globally = 200;
    h.engine_config.conns_per_torrent = 1;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    RawPeer third(fds[1]);
    {
        std::lock_guard lock(EngineLock);
        extra = PeerConnectionAccept(net, *h.engine, fds[0], test::kLoopback + 2);
    }
    third.SendHandshake(torrent->info_hash, test::TestPeerId('T', "-XX0001-"));
    {
        std::lock_guard lock(EngineLock);
        extra->OnEvents(kFdRead | kFdWrite);
        EXPECT_TRUE(extra->Process());
        EXPECT_EQ(torrent->peers.size(), 1u);
    }
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_TRUE(ConnectionOpen());
}

TEST_F(PeerSessionTest, ABannedRecordLosesItsConnection) {
    Start(test::SmallMultiFile(), true);
    Connect();
    PeerRecord* record = conn->record;
    std::lock_guard lock(EngineLock);
    for (int i = 0; i < kMaxHashFailures; ++i)
        PeerRecordBlame(*record);
    EXPECT_EQ(torrent->peers.size(), 1u);
    PeerRecordBlame(*record);
    EXPECT_EQ(record->banned, 1);
    EXPECT_TRUE(torrent->peers.empty());
    EXPECT_EQ(record->connection, nullptr);
}

// --- The extension protocol ------------------------------------------------------------------

std::vector<uint8_t> Payload(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(PeerSessionTest, TheExtendedHandshakeFollowsTheBitfieldOnlyForPeersThatOfferIt) {
    for (const bool offers : {false, true}) {
        SCOPED_TRACE(offers);
        TorrentFixture f = LargeFixture();
        f.seed = offers ? 21 : 22;
        Start(f, true);
        Connect(offers);
        ASSERT_FALSE(reader->messages.empty());
        EXPECT_EQ(reader->messages[0].id, WireMessageId::kBitfield);
        if (!offers) {
            EXPECT_EQ(reader->Count(WireMessageId::kExtended), 0u);
            continue;
        }
        ASSERT_EQ(reader->messages.size(), 2u);
        const WireMessage& m = reader->messages[1];
        ASSERT_EQ(m.id, WireMessageId::kExtended);
        EXPECT_EQ(m.extension, 0);
        const std::optional<ExtendedHandshake> ours = DecodeExtendedHandshake(m.extended);
        ASSERT_TRUE(ours);
        ASSERT_EQ(ours->extensions.size(), 2u);
        EXPECT_EQ(ours->extensions[0].name, "ut_metadata");
        EXPECT_EQ(ours->extensions[0].id, 1);
        EXPECT_EQ(ours->extensions[1].name, "ut_pex");
        EXPECT_EQ(ours->extensions[1].id, 2);
        EXPECT_EQ(ours->metadata_size, torrent->metainfo->info_bytes.size());
        EXPECT_EQ(ours->request_queue, kMaxUploadRequests);
        EXPECT_EQ(ours->your_ip, test::kLoopback);
    }
}

TEST_F(PeerSessionTest, MetadataIsServedUnderThePeersIdAndWhatWeLackIsRejected) {
    Start(LargeFixture(), true);
    Connect(true);
    // The peer receives ut_metadata under its id 3; id 9 is one we never announced.
    Send(EncodeExtended(0, Payload("d1:md11:ut_metadatai3eee")));
    Send(EncodeExtended(9, Payload("anything")));
    Send(EncodeExtended(1, EncodeMetadataRequest(0)));
    Send(EncodeExtended(1, EncodeMetadataRequest(1)));
    ASSERT_TRUE(ConnectionOpen());

    const std::vector<WireMessage> got = reader->Take(WireMessageId::kExtended);
    ASSERT_EQ(got.size(), 3u);  // our handshake, the data, the reject
    EXPECT_EQ(got[1].extension, 3);
    const std::optional<MetadataMessage> data = DecodeMetadataMessage(got[1].extended);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, MetadataMessageType::kData);
    const std::string_view info = torrent->metainfo->info_bytes;
    EXPECT_EQ(data->total_size, info.size());
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(data->data.data()), data->data.size()),
              info);
    const std::optional<MetadataMessage> reject = DecodeMetadataMessage(got[2].extended);
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->type, MetadataMessageType::kReject);
    EXPECT_EQ(reject->piece, 1u);
}

TEST_F(PeerSessionTest, BrokenExtensionMessagesEndTheConnection) {
    struct Case {
        const char* what;
        bool offers;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> oversize =
        EncodeExtended(0, std::vector<uint8_t>(kMaxExtensionPayload + 1));
    const Case cases[] = {
        {"from a peer that did not offer extensions", false, EncodeExtended(0, Payload("de"))},
        {"a handshake over 64 KiB", true, oversize},
        {"a handshake that is not a dictionary", true, EncodeExtended(0, Payload("i1e"))},
        {"no extension id", true, {0, 0, 0, 1, 20}},
        {"a metadata message that is not one", true, EncodeExtended(1, Payload("le"))},
    };
    uint8_t seed = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TorrentFixture f = LargeFixture();
        f.seed = ++seed;
        Start(f, true);
        Connect(c.offers);
        Send(c.bytes);
        EXPECT_FALSE(ConnectionOpen());
    }
}

TEST_F(PeerSessionTest, AMagnetTorrentTakesVerifiedMetadataAndBlamesAPeerThatLies) {
    for (const bool honest : {true, false}) {
        SCOPED_TRACE(honest);
        TorrentFixture f = LargeFixture();
        f.seed = honest ? 50 : 51;
        Metainfo real;
        ASSERT_TRUE(MetainfoParse(real, f.Bencode()));
        const std::string info(real.info_bytes);
        MagnetLink link;
        link.info_hash = real.info_hash;
        link.name = "from the link";
        {
            std::unique_ptr<Torrent> made =
                TorrentCreateFromMagnet(link, h.data_dir(), h.torrent_dir(), h.engine_config);
            std::lock_guard lock(EngineLock);
            torrent = &TorrentAdd(*h.engine, std::move(made), false);
            TorrentForceStart(*h.engine, *torrent);
        }
        fixture = f;
        reader.emplace(BlockGeometry{real.piece_length, real.piece_count, real.total_size});
        Connect(true);
        // Before the metadata: the peer's bitfield (of a size we cannot check yet) is kept.
        Bitfield all(real.piece_count);
        all.SetAll();
        SendBitfield(all);
        Send(EncodeExtended(0, Payload("d1:md11:ut_metadatai3ee13:metadata_sizei" +
                                       std::to_string(info.size()) + "ee")));
        ASSERT_TRUE(ConnectionOpen());
        const std::vector<WireMessage> asked = reader->Take(WireMessageId::kExtended);
        ASSERT_EQ(asked.size(), 2u);  // our handshake, the request of the one piece
        EXPECT_EQ(asked[1].extension, 3);
        const std::optional<MetadataMessage> request = DecodeMetadataMessage(asked[1].extended);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->type, MetadataMessageType::kRequest);
        EXPECT_EQ(request->piece, 0u);
        EXPECT_EQ(TorrentStatusText(), kFetchingMetadataText);

        std::string sent = info;
        if (!honest) sent[sent.size() / 2] ^= 1;
        Send(EncodeExtended(
            1, EncodeMetadataData(0, static_cast<uint32_t>(sent.size()), Payload(sent))));
        std::lock_guard lock(EngineLock);
        if (!honest) {
            // It sent all of the failed whole: dropped and never dialled again.
            EXPECT_FALSE(conn != nullptr && conn->state != SocketState::kClosing);
            EXPECT_FALSE(TorrentHasMetadata(*torrent));
            ASSERT_EQ(torrent->peer_records.size(), 1u);
            EXPECT_TRUE(torrent->peer_records[0]->banned);
            continue;
        }
        ASSERT_TRUE(TorrentHasMetadata(*torrent));
        EXPECT_EQ(torrent->piece_count, real.piece_count);
        EXPECT_EQ(TorrentName(*torrent), real.name);
        EXPECT_TRUE(PathExists(torrent->torrent_path));
        // The link named no tracker, nor does our copy.
        const std::unique_ptr<Metainfo> copy = TorrentLoad(torrent->torrent_path, nullptr, false);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->info_hash, real.info_hash);
        // The bitfield from before now counts: the peer is a seed we want everything of.
        EXPECT_EQ(conn->peer_piece_count, real.piece_count);
        EXPECT_TRUE(conn->am_interested);
    }
}

// What a peer says it has before the metadata comes counts once it does: a fast seed's have
// all must make it interesting, or nothing is asked of it until it reconnects.
TEST_F(PeerSessionTest, AMagnetTorrentCountsWhatAFastPeerAnnouncedBeforeTheMetadata) {
    struct Case {
        const char* what;
        std::vector<WireMessageId> states;
        std::vector<uint32_t> haves;
        uint32_t expected;  // pieces the peer has; ~0u: all of them
    };
    const Case cases[] = {
        {"have all", {WireMessageId::kHaveAll}, {}, ~0u},
        {"have all, then a have", {WireMessageId::kHaveAll}, {1}, ~0u},
        {"have none, then two haves", {WireMessageId::kHaveNone}, {0, 2}, 2},
        {"have all, then have none", {WireMessageId::kHaveAll, WireMessageId::kHaveNone}, {}, 0},
    };
    uint8_t seed = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TorrentFixture f = LargeFixture();
        f.seed = ++seed;
        Metainfo real;
        ASSERT_TRUE(MetainfoParse(real, f.Bencode()));
        const std::string info(real.info_bytes);
        MagnetLink link;
        link.info_hash = real.info_hash;
        {
            std::unique_ptr<Torrent> made =
                TorrentCreateFromMagnet(link, h.data_dir(), h.torrent_dir(), h.engine_config);
            std::lock_guard lock(EngineLock);
            torrent = &TorrentAdd(*h.engine, std::move(made), false);
            TorrentForceStart(*h.engine, *torrent);
        }
        fixture = f;
        reader.emplace(BlockGeometry{real.piece_length, real.piece_count, real.total_size});
        Connect(/*extensions=*/true, /*fast=*/true);
        for (WireMessageId state : c.states)
            SendState(state);
        for (uint32_t piece : c.haves)
            Send(EncodeHave(piece));
        Send(EncodeExtended(0, Payload("d1:md11:ut_metadatai3ee13:metadata_sizei" +
                                       std::to_string(info.size()) + "ee")));
        Send(EncodeExtended(
            1, EncodeMetadataData(0, static_cast<uint32_t>(info.size()), Payload(info))));
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(TorrentHasMetadata(*torrent));
        ASSERT_TRUE(ConnectionOpen());
        const uint32_t expected = c.expected == ~0u ? real.piece_count : c.expected;
        EXPECT_EQ(conn->peer_piece_count, expected);
        EXPECT_EQ(conn->am_interested, expected > 0);
    }
}

}  // namespace
}  // namespace kv
