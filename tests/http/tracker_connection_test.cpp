// The embedded tracker on a real peer port: the listener accepts, the peer connection sees an
// HTTP request and hands the socket over, and the tracker connection answers and closes.
#include "http/tracker_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "http/embedded_tracker.h"
#include "tests/http/tracker_reply.h"
#include "tests/peer/peer_test_support.h"

namespace kv {
namespace {

using test::AnnounceParams;
using test::AnnounceQueryText;
using test::Id20;
using test::kLoopback;
using test::ParseReply;
using test::PeerNode;
using test::RawPeer;

// Everything the other side sends until it closes; what came so far after timeout_ms.
std::string ReadUntilClosed(RawPeer& peer, int timeout_ms = 5000) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{peer.fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(peer.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return got;
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got + "(still open)";
}

int LiveTrackerConnections() {
    std::lock_guard lock(EngineLock);
    return TrackerConnectionCount();
}

TEST(TrackerConnectionTest, AnnounceOnThePeerPortIsAnsweredAndRecorded) {
    PeerNode node('K');
    ASSERT_TRUE(node.Start());
    const std::string hash = Id20('s');
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(node.port(), kLoopback + 1));
    // Two bytes first: the peer connection waits for four before it decides.
    peer.Send(std::string("GE"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer.Send("T /announce?" + AnnounceQueryText(AnnounceParams().Hash(hash).Event("started")) +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n");
    const auto reply = ParseReply(ReadUntilClosed(peer));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.interval, 600);
    ASSERT_EQ(reply.peers.size(), 1u);
    EXPECT_EQ(reply.peers[0].ip, "127.0.0.2");  // the connection's address, not a parameter
    EXPECT_EQ(reply.peers[0].port, 6881);

    std::lock_guard lock(EngineLock);
    InfoHash h;
    std::copy(hash.begin(), hash.end(), h.begin());
    const TrackedTorrent* t = GlobalEmbeddedTracker().swarms().Find(h);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->peers.size(), 1u);
    EXPECT_EQ(t->peers[0].address, kLoopback + 1);
    EXPECT_EQ(TrackerConnectionCount(), 0);
}

TEST(TrackerConnectionTest, OtherRequestsAreRefusedAndClosed) {
    PeerNode node('K');
    ASSERT_TRUE(node.Start());
    const struct {
        std::string request;
        std::string answer;
    } cases[] = {
        {"POST /announce?x HTTP/1.1\r\n\r\n", "invalid request"},
        {"get /announce?x HTTP/1.1\r\n\r\n", "invalid request"},
        {"GET /scrape HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n"
         "WWW-Authenticate: Basic realm=\"Kavolin\"\r\n\r\n"},
        // A line that never ends is cut off at 8 KiB.
        {"GET /" + std::string(20000, 'a'), "invalid request"},
        {"GET / HTTP/1.1\r\n" + std::string(9000, 'h') + "\r\n\r\n", "invalid request"},
    };
    for (const auto& c : cases) {
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(node.port()));
        peer.Send(c.request);
        EXPECT_EQ(ReadUntilClosed(peer), c.answer) << c.request.substr(0, 40);
    }
    EXPECT_TRUE(node.h.WaitFor([] { return TrackerConnectionCount() == 0; }));
}

TEST(TrackerConnectionTest, StalledRequestsAreBoundedAndTimeOut) {
    PeerNode node('K');
    ASSERT_TRUE(node.Start());
    std::vector<std::unique_ptr<RawPeer>> stalled;
    for (int i = 0; i < kMaxTrackerConnections + 1; ++i) {
        stalled.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(stalled.back()->Connect(node.port()));
        stalled.back()->Send(std::string("GET /announce?info_hash="));
        // One at a time, so that "oldest" is well defined.
        ASSERT_TRUE(node.h.WaitFor(
            [&] { return TrackerConnectionCount() == std::min(i + 1, kMaxTrackerConnections); }));
    }
    // The newest made room by closing the oldest.
    EXPECT_EQ(ReadUntilClosed(*stalled[0], 2000), "");
    for (size_t i = 1; i < stalled.size(); ++i) {
        pollfd p{stalled[i]->fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << i;
    }
    EXPECT_EQ(LiveTrackerConnections(), kMaxTrackerConnections);

    // Their timers say 30 s; let them run out now instead of waiting.
    {
        std::lock_guard lock(EngineLock);
        SocketTable& sockets = node.h.network->sockets();
        for (int i = 0; i < sockets.size(); ++i) {
            auto* connection = dynamic_cast<TrackerConnection*>(sockets[i]);
            // The oldest, closed to make room, may not be removed yet.
            if (connection == nullptr || connection->state == SocketState::kClosing) continue;
            EXPECT_GT(connection->timer, kTrackerConnectionTimeout - 10);
            EXPECT_LE(connection->timer, kTrackerConnectionTimeout);
            connection->timer = 1;
        }
    }
    for (size_t i = 1; i < stalled.size(); ++i)
        EXPECT_EQ(ReadUntilClosed(*stalled[i], 3000), "") << i;
    EXPECT_TRUE(node.h.WaitFor([] { return TrackerConnectionCount() == 0; }));
}

}  // namespace
}  // namespace kv
