#include "net/network_thread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "net/engine_clock.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "tests/net/test_sockets.h"

namespace kv {
namespace {

using test::LoopFixture;
using test::TestSocket;
using test::WaitUntil;

// --- Socket table and dispatch, driven pass by pass on the test thread ------------------------

class ManualLoop : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(net.Init(), kErrSuccess); }

    TestSocket* AddSocket() {
        auto* s = new TestSocket(net);
        s->Register();
        s->flags = 0;
        return s;
    }
    // Gives the socket one end of a connected pair; returns the other end.
    int GivePair(TestSocket* s) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        s->Adopt(fds[0]);
        peers.push_back(fds[1]);
        return fds[1];
    }
    void Pass() {
        std::unique_lock lock(EngineLock);
        net.Pass(lock);
    }
    // The bandwidth passes look only at established sockets; without the flag the credits
    // and the throttle set by the test stay as they are. Its first FD_WRITE has been seen,
    // so nothing sets the flag again.
    static void KeepOutOfBandwidthPasses(TestSocket* s) {
        s->flags &= static_cast<uint8_t>(~kSocketEstablished);
    }
    void TearDown() override {
        for (int fd : peers)
            ::close(fd);
    }

    NetworkThread net;
    std::vector<int> peers;
};

TEST_F(ManualLoop, RemovingASocketMovesTheLastOneIntoItsIndex) {
    std::vector<TestSocket*> s;
    for (int i = 0; i < 10; ++i)
        s.push_back(AddSocket());
    bool destroyed = false;
    s[3]->destroyed = &destroyed;
    int peer9 = GivePair(s[9]);
    Pass();  // settles the first FD_WRITE of socket 9

    s[3]->Remove();
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(net.sockets().size(), 9);
    EXPECT_EQ(net.sockets()[3], s[9]);
    EXPECT_EQ(s[9]->index, 3);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(net.sockets()[i]->index, i);

    // The moved socket still hears its own events in its new place.
    ASSERT_EQ(::write(peer9, "x", 1), 1);
    s[9]->event_log.clear();
    Pass();
    ASSERT_FALSE(s[9]->event_log.empty());
    EXPECT_TRUE(s[9]->event_log[0] & kFdRead);
    EXPECT_EQ(s[9]->received, 1u);
}

TEST_F(ManualLoop, SocketsSharingAnEventGroupAreAllServedInOnePass) {
    std::vector<TestSocket*> s;
    for (int i = 0; i < 134; ++i)
        s.push_back(AddSocket());
    std::vector<int> peer;
    for (int i : {5, 69, 133})
        peer.push_back(GivePair(s[i]));
    Pass();
    for (int i : {5, 69, 133})
        s[i]->event_log.clear();

    for (int fd : peer)
        ASSERT_EQ(::write(fd, "abc", 3), 3);
    Pass();
    for (int i : {5, 69, 133}) {
        ASSERT_EQ(s[i]->event_log.size(), 1u) << i;
        EXPECT_EQ(s[i]->event_log[0], kFdRead) << i;
        EXPECT_EQ(s[i]->received, 3u) << i;
    }
    for (int i : {4, 6, 70})
        EXPECT_TRUE(s[i]->event_log.empty());
}

TEST_F(ManualLoop, AStillReadableSocketDoesNotRepeatEventsOrSpin) {
    TestSocket* s = AddSocket();
    int peer = GivePair(s);
    Pass();
    KeepOutOfBandwidthPasses(s);
    // Keep the data unread: a throttled socket is not read until its credit returns.
    s->flags |= kSocketReceiveThrottled;
    ASSERT_EQ(::write(peer, "0123456789", 10), 10);
    s->event_log.clear();
    uint32_t start = TickCount();
    Pass();
    Pass();
    Pass();
    // The waits ran their time: nothing woke them while the data sat there.
    EXPECT_GE(TickCount() - start, 2u * NetworkThread::kWaitMs);
    ASSERT_EQ(s->event_log.size(), 1u);
    EXPECT_EQ(s->event_log[0], kFdRead);
    EXPECT_EQ(s->received, 0u);

    // Lifting the throttle reads what waited, without a new event.
    s->flags &= static_cast<uint8_t>(~kSocketReceiveThrottled);
    s->flags |= kSocketNeedsProcessing;
    Pass();
    EXPECT_EQ(s->received, 10u);
}

TEST_F(ManualLoop, ReceivingStopsAtTheDownloadCreditUntilItIsRaised) {
    TestSocket* s = AddSocket();
    int peer = GivePair(s);
    Pass();
    KeepOutOfBandwidthPasses(s);
    s->meter.download_limited = true;
    s->meter.received = 0;
    s->meter.receive_credit = 1000;
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = test::StreamByte(i);
    ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), 5000);
    Pass();
    EXPECT_EQ(s->received, 1000u);
    EXPECT_TRUE(s->HasFlag(kSocketReceiveThrottled));
    EXPECT_TRUE(s->HasFlag(kSocketReadable));
    Pass();
    EXPECT_EQ(s->received, 1000u);

    s->meter.receive_credit = 10000;
    s->flags &= static_cast<uint8_t>(~kSocketReceiveThrottled);
    s->flags |= kSocketNeedsProcessing;
    Pass();
    EXPECT_EQ(s->received, 5000u);
    EXPECT_EQ(s->corrupt, 0u);
}

// A sender faster than the parser must not keep one pass reading (and the queue growing) for
// as long as it sends: each pass takes the socket's budget, and the rest follows in the next
// passes at once, although the system says nothing new about the bytes it still holds.
TEST_F(ManualLoop, ASocketReadsItsBudgetPerPassAndTheRestWithoutWaiting) {
    TestSocket* s = AddSocket();
    int peer = GivePair(s);
    Pass();
    KeepOutOfBandwidthPasses(s);
    s->receive_pass_budget = 10000;
    std::vector<uint8_t> bytes(35000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = test::StreamByte(i);
    ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), 35000);
    Pass();
    EXPECT_EQ(s->received, 10000u);
    s->event_log.clear();
    const uint32_t start = TickCount();
    for (uint64_t expected : {20000u, 30000u, 35000u}) {
        Pass();
        EXPECT_EQ(s->received, expected);
    }
    EXPECT_TRUE(s->event_log.empty());
    // Each of those waits was cut short: without that they would have lasted until the duties.
    EXPECT_LT(TickCount() - start, NetworkThread::kDutyIntervalMs);
    EXPECT_EQ(s->corrupt, 0u);
}

TEST_F(ManualLoop, OnePassRefreshesEngineTime) {
    SetEngineTime(5);
    Pass();
    EXPECT_GT(EngineTimeNow(), 1600000000);
}

TEST(AdvanceSecondTest, FiresOncePerSecondAndCatchesUpAfterAStall) {
    struct Case {
        uint32_t base, t;
        bool fires;
        uint32_t new_base;
    };
    for (Case c :
         {Case{1000, 1999, false, 1000}, Case{1000, 2000, true, 2000}, Case{1000, 2999, true, 2000},
          Case{1000, 4000, true, 4000}, Case{0xFFFFFF00u, 0x000002F0u, true, 0x000002E8u}}) {
        uint32_t base = c.base;
        EXPECT_EQ(AdvanceSecond(c.t, &base), c.fires) << c.t;
        EXPECT_EQ(base, c.new_base) << c.t;
    }
}

// --- The real loop on its own thread ---------------------------------------------------------

using NetworkLoop = LoopFixture;

TEST_F(NetworkLoop, TickRunsAfterEveryPassWithTheSecondFlagOncePerSecond) {
    uint32_t start = TickCount();
    ASSERT_TRUE(WaitUntil([&] { return seconds >= 2; }, 5000));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(ticks, net.pass_count());
    EXPECT_GE(ticks, seconds);
    // Elapsed time adds up to the time that passed.
    EXPECT_LE(elapsed_total, uint64_t{TickCount() - start} + 50);
    EXPECT_GE(elapsed_total, 1000u);
}

// With nothing but a listener the loop has nothing to pace: it wakes for the engine's
// second, not every 200 ms.
TEST_F(NetworkLoop, AnIdleLoopWakesOnceASecond) {
    ASSERT_TRUE(WaitUntil([&] { return seconds >= 1; }, 5000));
    const uint64_t passes = net.pass_count();
    const uint32_t counted = seconds;
    ASSERT_TRUE(WaitUntil([&] { return seconds >= counted + 3; }, 10000));
    // One pass per second, and one for a second that came late; never five.
    EXPECT_LE(net.pass_count() - passes, 6u);
}

TEST_F(NetworkLoop, ConnectExchangesMegabytesBothWaysThroughTheSendPump) {
    auto [client, server] = ConnectPair();
    ASSERT_NE(server, nullptr);
    {
        std::lock_guard lock(EngineLock);
        // The connect is reported as FD_CONNECT together with the first FD_WRITE.
        ASSERT_FALSE(client->event_log.empty());
        EXPECT_EQ(client->event_log[0] & (kFdConnect | kFdWrite), kFdConnect | kFdWrite);
        EXPECT_EQ(client->state, SocketState::kConnected);
        EXPECT_EQ(server->state, SocketState::kConnected);
        EXPECT_EQ(server->PeerAddress(), 0x7F000001u);
        client->SendStream(4 << 20);
        server->SendStream(3 << 20);
        // Queued bytes go out from the loop's 200 ms duties (the client) or from processing
        // (the server), never from the call that queued them.
        server->flags |= kSocketNeedsProcessing;
        EXPECT_EQ(client->send_queue.size(), 4u << 20);
    }
    ASSERT_TRUE(WaitUntil(
        [&] { return server->received == (4u << 20) && client->received == (3u << 20); }));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(server->corrupt, 0u);
    EXPECT_EQ(client->corrupt, 0u);
    EXPECT_TRUE(client->send_queue.empty());
    EXPECT_TRUE(client->errors.empty());
    EXPECT_TRUE(server->errors.empty());
}

TEST_F(NetworkLoop, PeerCloseDeliversTheRestBeforeConnectionClosedByPeer) {
    auto [client, server] = ConnectPair();
    ASSERT_NE(server, nullptr);
    bool server_destroyed = false;
    bool client_destroyed = false;
    {
        std::lock_guard lock(EngineLock);
        server->destroyed = &server_destroyed;
        client->destroyed = &client_destroyed;
        server->SendStream(1 << 20);
        server->CloseAfterSending();
        server->flags |= kSocketNeedsProcessing;
    }
    // The server sends everything, closes and leaves the table without any event; the
    // client reads all of it and only then hears that the peer closed.
    ASSERT_TRUE(WaitUntil([&] { return server_destroyed && client_destroyed; }));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(net.sockets().size(), 1);  // only the listener is left
}

TEST_F(NetworkLoop, PeerCloseReportsErrorAfterAllData) {
    auto [client, server] = ConnectPair();
    ASSERT_NE(server, nullptr);
    std::vector<ErrorCode> errors;
    std::vector<uint64_t> received_at_error;
    bool done = false;
    {
        std::lock_guard lock(EngineLock);
        client->close_on_error = false;
        server->SendStream(512 << 10);
        server->CloseAfterSending();
        server->flags |= kSocketNeedsProcessing;
    }
    ASSERT_TRUE(WaitUntil([&] {
        if (!client->errors.empty() && !done) {
            errors = client->errors;
            received_at_error = client->received_at_error;
            done = true;
            client->CloseNow();
        }
        return done;
    }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], kErrConnectionAborted);
    EXPECT_EQ(received_at_error[0], 512u << 10);
}

TEST_F(NetworkLoop, AbortiveResetReachesThePeerAsConnectionReset) {
    auto [client, server] = ConnectPair();
    ASSERT_NE(server, nullptr);
    ErrorCode seen = 0;
    {
        std::lock_guard lock(EngineLock);
        server->close_on_error = false;
        client->Reset(true);
        client->CloseNow();
    }
    ASSERT_TRUE(WaitUntil([&] {
        if (!server->errors.empty() && seen == 0) {
            seen = server->errors[0];
            server->CloseNow();
        }
        return seen != 0;
    }));
    EXPECT_EQ(seen, kErrConnectionReset);
}

TEST_F(NetworkLoop, SendingToAVanishedPeerIsAnErrorNotASignal) {
    auto [client, server] = ConnectPair();
    ASSERT_NE(server, nullptr);
    bool destroyed = false;
    {
        std::lock_guard lock(EngineLock);
        client->destroyed = &destroyed;
        server->Reset(true);
        server->CloseNow();
        client->SendStream(8 << 20);
        client->flags |= kSocketNeedsProcessing;
    }
    // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
    ASSERT_TRUE(WaitUntil([&] { return destroyed; }));
}

TEST_F(NetworkLoop, RefusedConnectArrivesAsOnError) {
    ErrorCode error = 0;
    int fd = TcpListen(0x7F000001, 0, 1, &error);
    ASSERT_NE(fd, kInvalidSocket);
    uint16_t port = 0;
    ASSERT_TRUE(SocketLocalAddress(fd, nullptr, &port));
    SocketClose(fd, false);

    TestSocket* client;
    ErrorCode seen = 0;
    {
        std::lock_guard lock(EngineLock);
        client = new TestSocket(net);
        client->Register();
        client->close_on_error = false;
        client->Connect(0x7F000001, port);
    }
    ASSERT_TRUE(WaitUntil([&] {
        if (!client->errors.empty() && seen == 0) {
            seen = client->errors[0];
            // The base OnError resets a connecting socket to idle.
            EXPECT_EQ(client->state, SocketState::kIdle);
            EXPECT_EQ(client->handle, kInvalidSocket);
            client->CloseNow();
        }
        return seen != 0;
    }));
    EXPECT_EQ(seen, kErrConnectionRefused);
    EXPECT_EQ(ErrorText(seen).find('\n'), std::string::npos);
    EXPECT_FALSE(ErrorText(seen).empty());
}

TEST_F(NetworkLoop, ConnectByNameResolvesThenConnects) {
    TestSocket* client;
    {
        std::lock_guard lock(EngineLock);
        client = new TestSocket(net);
        client->Register();
        client->Connect("localhost", listener->port);
        EXPECT_TRUE(client->state == SocketState::kResolving ||
                    client->state == SocketState::kConnecting);
    }
    ASSERT_TRUE(WaitUntil([&] { return client->HasFlag(kSocketEstablished); }));
    std::lock_guard lock(EngineLock);
    ASSERT_EQ(client->resolved.size(), 1u);
    EXPECT_EQ(client->resolved[0], 0x7F000001u);
}

TEST_F(NetworkLoop, ResetWhileResolvingDropsTheAnswer) {
    TestSocket* client;
    uint64_t target;
    {
        std::lock_guard lock(EngineLock);
        client = new TestSocket(net);
        client->Register();
        client->Connect("localhost", listener->port);  // a new resolver: not cached yet
        ASSERT_EQ(client->state, SocketState::kResolving);
        client->Reset(false);
        target = net.pass_count();
    }
    // Give the resolver time to answer and the loop passes to deliver; nothing may arrive.
    SleepMs(300);
    ASSERT_TRUE(WaitUntil([&] { return net.pass_count() >= target + 3; }));
    std::lock_guard lock(EngineLock);
    EXPECT_TRUE(client->resolved.empty());
    EXPECT_TRUE(client->errors.empty());
    EXPECT_EQ(client->state, SocketState::kIdle);
    EXPECT_EQ(client->handle, kInvalidSocket);
    client->CloseNow();
}

TEST_F(NetworkLoop, TimerOfOneFiresAtTheNextSecondAndZeroNever) {
    TestSocket* armed;
    TestSocket* idle;
    uint64_t seconds_at_start;
    {
        std::lock_guard lock(EngineLock);
        armed = new TestSocket(net);
        armed->Register();
        armed->SetTimer(1);
        idle = new TestSocket(net);
        idle->Register();
        idle->SetTimer(0);
        seconds_at_start = seconds;
    }
    ASSERT_TRUE(WaitUntil([&] { return armed->timer_fired == 1; }, 3000));
    {
        std::lock_guard lock(EngineLock);
        EXPECT_LE(seconds - seconds_at_start, 1u);
        EXPECT_EQ(armed->timer, 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return seconds >= seconds_at_start + 2; }, 4000));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(armed->timer_fired, 1);
    EXPECT_EQ(idle->timer_fired, 0);
}

TEST_F(NetworkLoop, LowCpuModeStillDeliversData) {
    net.SetLowCpu(true);
    auto [client, server] = ConnectPair();
    ASSERT_NE(server, nullptr);
    {
        std::lock_guard lock(EngineLock);
        client->SendStream(200000);
        client->flags |= kSocketNeedsProcessing;
    }
    ASSERT_TRUE(WaitUntil([&] { return server->received == 200000; }));
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(server->corrupt, 0u);
}

TEST_F(NetworkLoop, ARegisteredWakeDescriptorCutsTheWaitShort) {
    EventFd extra;
    ASSERT_EQ(net.AddWakeFd(extra.fd()), kErrSuccess);
    // A wake-up lets the next pass start at once: count passes over a stretch where only the
    // wake descriptor is signalled.
    uint64_t before;
    {
        std::lock_guard lock(EngineLock);
        before = net.pass_count();
    }
    for (int i = 0; i < 20; ++i) {
        extra.Signal();
        SleepMs(5);
    }
    std::lock_guard lock(EngineLock);
    // 20 signals within ~100 ms produce several passes; the 100 ms time-out alone gives ~1.
    EXPECT_GE(net.pass_count() - before, 3u);
}

}  // namespace
}  // namespace kv
