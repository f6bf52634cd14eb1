// Two engines of this program, each with its own network thread and listener on 127.0.0.1,
// and scripted peers on plain sockets against them.
#include <gtest/gtest.h>
#include <poll.h>

#include <condition_variable>
#include <mutex>

#include "engine/peer_record.h"
#include "net/connection_limits.h"
#include "os/socket.h"
#include "peer/peer_log.h"
#include "tests/peer/peer_test_support.h"

namespace kv {
namespace {

using test::PeerNode;
using test::RawPeer;
using test::TorrentFixture;
using test::WireReader;

constexpr int kTransferMs = 60000;

PeerRecord* RecordOf(Torrent& t) {
    return t.peer_records.empty() ? nullptr : t.peer_records.front().get();
}

TEST(PeerExchangeTest, TwoEnginesTransferATorrentUntilTheFilesAreIdentical) {
    PeerNode seed('S');
    PeerNode leech('L');
    const TorrentFixture fixture = test::SmallMultiFile(3);
    Torrent& from = seed.AddSeed(fixture);
    Torrent& to = leech.AddEmpty(fixture);
    ASSERT_TRUE(seed.Start());
    ASSERT_TRUE(leech.Start());
    {
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(TorrentAddPeer(to, test::kLoopback, seed.port()));
    }
    ASSERT_TRUE(leech.h.WaitFor([&] { return TorrentIsComplete(to); }, kTransferMs));
    ASSERT_TRUE(leech.h.WaitIdle(to));
    for (size_t i = 0; i < fixture.files.size(); ++i) {
        EXPECT_EQ(leech.FileBytes(fixture, i),
                  fixture.Data(fixture.FileOffset(i), fixture.files[i].size))
            << fixture.files[i].path;
    }
    // Once both are seeds the seed drops the connection: the last have showed everything.
    ASSERT_TRUE(seed.h.WaitFor([&] { return from.peers.empty(); }, kTransferMs));
    ASSERT_TRUE(leech.h.WaitFor([&] { return to.peers.empty(); }, kTransferMs));

    std::lock_guard lock(EngineLock);
    const uint64_t total = fixture.TotalSize();
    EXPECT_EQ(to.downloaded, total);
    EXPECT_EQ(from.uploaded, total);
    ASSERT_NE(RecordOf(to), nullptr);
    EXPECT_EQ(RecordOf(to)->downloaded, total);
    EXPECT_EQ(RecordOf(to)->attempts, 0);  // the handshake reset them
    EXPECT_EQ(RecordOf(to)->peer_id, test::TestPeerId('S'));
    ASSERT_NE(RecordOf(from), nullptr);
    EXPECT_EQ(RecordOf(from)->uploaded, total);
    EXPECT_EQ(RecordOf(from)->port, kPortUnknown);  // it dialled us: its listening port is unknown
    EXPECT_EQ(to.wasted_bytes, 0u);
}

// The disk of the downloading engine stalls. Past its write backlog limit the engine stops
// reading from the seed, unlimited download or not, and holds no more than the limit and one
// read; once the disk catches up it reads the data waiting in the kernel without a new
// readiness event, and every block arrives.
TEST(PeerExchangeTest, ReadingStopsWhileTheDiskIsBehindAndResumesWhenItCatchesUp) {
    constexpr uint64_t kLimit = 256 * 1024;
    constexpr uint64_t kOneRead = 64 * 1024;  // what a read and its parsed blocks may add
    // Before the engines: the disk thread may still look at them while it ends.
    std::mutex stall_mutex;
    std::condition_variable stall_cv;
    bool stalled = true;
    PeerNode seed('S');
    PeerNode leech('L');
    TorrentFixture fixture;
    fixture.name = "paced";
    fixture.multi_file = false;
    fixture.seed = 5;
    fixture.files = {{"paced.bin", 2u << 20}};
    leech.h.disk->SetWriteBacklogLimit(kLimit);
    leech.h.disk->SetBeforeWrite([&] {
        std::unique_lock lock(stall_mutex);
        stall_cv.wait(lock, [&] { return !stalled; });
    });
    auto release = [&] {
        {
            std::lock_guard lock(stall_mutex);
            stalled = false;
        }
        stall_cv.notify_all();
    };
    (void)seed.AddSeed(fixture);
    Torrent& to = leech.AddEmpty(fixture);
    ASSERT_TRUE(seed.Start());
    ASSERT_TRUE(leech.Start());
    {
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(TorrentAddPeer(to, test::kLoopback, seed.port()));
    }
    NetworkThread& net = *leech.h.network;
    // Data waits in the kernel that the connection does not read.
    const bool held = leech.h.WaitFor(
        [&] {
            return net.receive_held_for_disk() && !to.peers.empty() &&
                   to.peers.front()->HasFlag(kSocketReadable) &&
                   to.peers.front()->HasFlag(kSocketReceiveThrottled);
        },
        kTransferMs);
    if (!held) release();
    ASSERT_TRUE(held);
    uint64_t received = 0;
    {
        std::lock_guard lock(EngineLock);
        received = to.downloaded;
    }
    const uint64_t passes = net.pass_count();
    const bool passed = leech.h.WaitFor([&] { return net.pass_count() >= passes + 20; });
    {
        std::lock_guard lock(EngineLock);
        EXPECT_TRUE(passed);
        EXPECT_EQ(to.downloaded, received);  // not a byte more while held
        EXPECT_GE(leech.h.disk->held_write_bytes(), kLimit);
        EXPECT_LE(leech.h.disk->held_write_bytes(), kLimit + kOneRead);
        EXPECT_FALSE(TorrentIsComplete(to));
    }

    release();
    ASSERT_TRUE(leech.h.WaitFor([&] { return TorrentIsComplete(to); }, kTransferMs));
    ASSERT_TRUE(leech.h.WaitIdle(to));
    EXPECT_EQ(leech.FileBytes(fixture, 0), fixture.Data(0, fixture.files[0].size));
    std::lock_guard lock(EngineLock);
    EXPECT_FALSE(net.receive_held_for_disk());
    EXPECT_EQ(leech.h.disk->held_write_bytes(), 0u);
    EXPECT_EQ(to.wasted_bytes, 0u);
}

// A listening socket of the test's own that the engine dials.
class ScriptedListener {
  public:
    ScriptedListener() {
        ErrorCode error = kErrSuccess;
        fd_ = TcpListen(test::kLoopback, 0, 4, &error);
        if (fd_ >= 0) (void)SocketLocalAddress(fd_, nullptr, &port_);
    }
    ~ScriptedListener() {
        if (fd_ >= 0) SocketClose(fd_, false);
    }
    uint16_t port() const { return port_; }
    // The next connection, within timeout_ms; -1 without one.
    int Accept(int timeout_ms = 20000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return -1;
        ErrorCode error = kErrSuccess;
        return TcpAccept(fd_, nullptr, &error);
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct ReplyCase {
    const char* name;
    bool own_peer_id;       // answer with the engine's own peer id
    bool wrong_info_hash;   // answer for another torrent
    bool known_id_differs;  // the record already knows another id
    const char* log_line;   // expected, or null for none
    uint8_t banned;
};

const ReplyCase kReplyCases[] = {
    {"OwnPeerIdBansTheRecordSilently", true, false, false, nullptr, 1},
    {"WrongInfoHashIsAnInvalidHeader", false, true, false, "Disconnect: Invalid header", 0},
    {"WrongInfoHashAtAPeerOfKnownIdIsStillAnInvalidHeader", false, true, true,
     "Disconnect: Invalid header", 0},
};

class HandshakeReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HandshakeReplyTest, ClosesTheOutgoingConnection) {
    const ReplyCase& c = GetParam();
    test::ScopedLoggerMask mask(kLogConnection);
    ScriptedListener remote;
    ASSERT_NE(remote.port(), 0);
    PeerNode node('N');
    Torrent& t = node.AddSeed(test::SmallSingleFile(4));
    ASSERT_TRUE(node.Start());
    PeerRecord* record = nullptr;
    PeerId own{};
    {
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(TorrentAddPeer(t, test::kLoopback, remote.port()));
        record = RecordOf(t);
        own = node.h.engine->peer_id;
        if (c.known_id_differs) {
            record->peer_id = test::TestPeerId('K', "-XX0001-");
            record->has_peer_id = 1;
        }
    }
    RawPeer peer(remote.Accept());
    ASSERT_GE(peer.fd(), 0);
    WireReader reader(t.picker.geometry());
    (void)peer.Read(reader, 5000);
    ASSERT_TRUE(reader.got_handshake);
    EXPECT_EQ(reader.handshake.info_hash, t.info_hash);
    EXPECT_EQ(reader.handshake.peer_id, own);

    InfoHash hash = t.info_hash;
    if (c.wrong_info_hash) hash[0] ^= 1;
    peer.SendHandshake(hash, c.own_peer_id ? own : test::TestPeerId('P', "-XX0001-"));
    EXPECT_TRUE(peer.WaitClosed());
    ASSERT_TRUE(node.h.WaitFor([&] { return t.peers.empty(); }));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(record->banned, c.banned);
    EXPECT_EQ(record->connection, nullptr);
    EXPECT_EQ(test::CountLogLines("Handshake completed"), 0u);
    if (c.log_line != nullptr) {
        EXPECT_EQ(test::CountLogLines(c.log_line), 1u);
    } else {
        EXPECT_EQ(test::EngineHarness::LogLines().size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(PeerExchange, HandshakeReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that restarted answers on its old address and port with a new id: the connection
// goes on and the record takes the new id, so the peer is not lost until the record expires.
TEST(PeerExchangeTest, ARestartedPeerWithANewIdIsAcceptedAndRemembered) {
    test::ScopedLoggerMask mask(kLogConnection);
    ScriptedListener remote;
    ASSERT_NE(remote.port(), 0);
    PeerNode node('N');
    Torrent& t = node.AddEmpty(test::SmallSingleFile(4));
    ASSERT_TRUE(node.Start());
    PeerRecord* record = nullptr;
    {
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(TorrentAddPeer(t, test::kLoopback, remote.port()));
        record = RecordOf(t);
        record->peer_id = test::TestPeerId('K', "-XX0001-");  // the id before the restart
        record->has_peer_id = 1;
    }
    RawPeer peer(remote.Accept());
    ASSERT_GE(peer.fd(), 0);
    WireReader reader(t.picker.geometry());
    (void)peer.Read(reader, 5000);
    ASSERT_TRUE(reader.got_handshake);

    const PeerId restarted = test::TestPeerId('R', "-XX0001-");
    peer.SendHandshake(t.info_hash, restarted);
    ASSERT_TRUE(node.h.WaitFor([&] { return test::CountLogLines("Handshake completed") == 1; }));
    EXPECT_TRUE(peer.Read(reader, 500));  // still open
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(test::CountLogLines("Disconnect: Invalid header"), 0u);
    EXPECT_EQ(t.peers.size(), 1u);
    EXPECT_NE(record->connection, nullptr);
    EXPECT_EQ(record->peer_id, restarted);
    EXPECT_EQ(record->attempts, 0);
}

// A port nobody listens on: open and close a listener of our own.
uint16_t DeadPort() {
    uint16_t dead_port = 0;
    ErrorCode error = kErrSuccess;
    const int fd = TcpListen(test::kLoopback, 0, 1, &error);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SocketLocalAddress(fd, nullptr, &dead_port));
    SocketClose(fd, false);
    return dead_port;
}

TEST(PeerExchangeTest, RefusedConnectionCostsThreeAttemptsAndLogsThePeerError) {
    test::ScopedLoggerMask mask(kLogConnection | kLogConnecting);
    const uint16_t dead_port = DeadPort();
    PeerNode node('R');
    Torrent& t = node.AddEmpty(test::SmallSingleFile(5));
    ASSERT_TRUE(node.Start());
    PeerRecord* record = nullptr;
    {
        // An address heard from others (a tracker), not one given by hand.
        std::lock_guard lock(EngineLock);
        record = PeerRecordAdd(t, nullptr, std::nullopt, test::kLoopback, dead_port,
                               PeerSource::kTracker);
        ASSERT_NE(record, nullptr);
    }
    ASSERT_TRUE(node.h.WaitFor(
        [&] { return record->attempts == 3 && record->connection == nullptr; }, 20000));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(test::CountLogLines("Connecting: port " + std::to_string(dead_port)), 1u);
    EXPECT_EQ(test::CountLogLines("Disconnect: Peer error: " + ErrorText(kErrConnectionRefused)),
              1u);
    EXPECT_TRUE(t.peers.empty());
    EXPECT_EQ(GlobalConnectionCounters().connection_attempts, 0);
}

// A peer given by hand that refuses is dialled again within seconds, not after minutes, and
// the log says once what is waited for.
TEST(PeerExchangeTest, APeerGivenByHandIsRetriedWithinSeconds) {
    test::ScopedLoggerMask mask(kLogConnection | kLogConnecting);
    const uint16_t dead_port = DeadPort();
    PeerNode node('H');
    Torrent& t = node.AddEmpty(test::SmallSingleFile(5));
    ASSERT_TRUE(node.Start());
    PeerRecord* record = nullptr;
    {
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(TorrentAddPeer(t, test::kLoopback, dead_port));
        record = RecordOf(t);
    }
    ASSERT_TRUE(node.h.WaitFor(
        [&] { return record->attempts == 3 && record->connection == nullptr; }, 30000));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(test::CountLogLines("Connecting: port " + std::to_string(dead_port)), 3u);
    EXPECT_EQ(test::CountLogLines("Disconnect: Peer error: " + ErrorText(kErrConnectionRefused)),
              1u);
    EXPECT_EQ(record->last_error, kErrConnectionRefused);
    EXPECT_EQ(test::CountLogLines("peer 127.0.0.1:" + std::to_string(dead_port) + ": " +
                                  ErrorText(kErrConnectionRefused) + "; trying again every 3s"),
              1u);
    EXPECT_EQ(record->by_hand, 1);
}

}  // namespace
}  // namespace kv
