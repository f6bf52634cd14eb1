// Socket objects and waits shared by the network tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/net_socket.h"
#include "net/network_thread.h"
#include "os/engine_lock.h"

namespace kv::test {

// Byte i of every test stream.
inline uint8_t StreamByte(uint64_t i) {
    // Truncated to a byte: i = 1 gives 131, i = 2 gives 262 → 6; the i >> 11 term shifts the
    // pattern every 2,048 bytes, so i = 2048 gives 1 where i = 0 gives 0, and data read from the
    // wrong offset is caught.
    return static_cast<uint8_t>(i * 131 + (i >> 11));
}

// Waits until pred() holds, checking it under EngineLock; false after timeout_ms.
inline bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard lock(EngineLock);
            // pred runs while EngineLock is held, so it can read socket state safely; it is
            // checked at least once even with a timeout of 0.
            if (pred()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The lock is released during the sleep so the network thread can make progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A socket that records what happens to it, checks the bytes it receives against the test
// stream, and closes on any error.
class TestSocket : public NetSocket {
  public:
    using NetSocket::NetSocket;

    void OnEvents(uint32_t events) override {
        // Recorded before the base class handles the events, so the log keeps events even if
        // handling then fails.
        event_log.push_back(events);
        NetSocket::OnEvents(events);
    }
    void OnError(ErrorCode code) override {
        errors.push_back(code);
        // The stream position at the moment of each error, for tests that check how much arrived
        // first.
        received_at_error.push_back(received);
        NetSocket::OnError(code);
        if (close_on_error) CloseNow();
    }
    bool OnData() override {
        ++on_data_calls;
        uint8_t chunk[4096];
        // Drains the whole receive queue in 4,096-byte chunks, comparing each byte with its stream
        // position received + i; mismatches are only counted.
        while (!receive_queue.empty()) {
            size_t n = std::min(sizeof chunk, receive_queue.size());
            Read(chunk, n);
            for (size_t i = 0; i < n; ++i) {
                if (chunk[i] != StreamByte(received + i)) ++corrupt;
            }
            received += n;
        }
        return false;
    }
    void OnTimer() override { ++timer_fired; }
    void OnResolved(uint32_t address) override { resolved.push_back(address); }
    void Destroy(bool delete_self) override {
        // Set before the base call, which may delete this object, so a test can still see that it
        // was destroyed.
        if (destroyed) *destroyed = true;
        NetSocket::Destroy(delete_self);
    }

    // Queues n more bytes of the test stream.
    void SendStream(uint64_t n) {
        std::vector<uint8_t> bytes(n);
        for (uint64_t i = 0; i < n; ++i)
            bytes[i] = StreamByte(sent_total + i);
        sent_total += n;
        SendBytes(bytes.data(), bytes.size());
    }

    std::vector<uint32_t> event_log;
    std::vector<ErrorCode> errors;
    std::vector<uint64_t> received_at_error;
    std::vector<uint32_t> resolved;
    uint64_t received = 0;
    uint64_t sent_total = 0;
    uint64_t corrupt = 0;
    int on_data_calls = 0;
    int timer_fired = 0;
    bool close_on_error = true;
    bool* destroyed = nullptr;
};

// Accepts connections and hands each to a new TestSocket.
class TestListener : public NetSocket {
  public:
    explicit TestListener(NetworkThread& net) : NetSocket(net) {}

    // Listens on 127.0.0.1 at a free port.
    bool Listen() {
        ErrorCode error = 0;
        // Port 0 lets the system pick a free port; the chosen one is read back below.
        int fd = TcpListen(0x7F000001, 0, 10, &error);
        if (fd == kInvalidSocket) return false;
        Adopt(fd);
        flags = 0;
        // Fills port with the local port the socket got; false if that cannot be read.
        return SocketLocalAddress(fd, nullptr, &port);
    }

    uint32_t EventMask() const override { return kFdAccept; }
    void OnEvents(uint32_t events) override {
        if (!(events & kFdAccept)) return;
        // Accepts until TcpAccept fails, so several connections pending on one event are all
        // taken; each new socket is registered before it adopts its descriptor.
        for (;;) {
            uint32_t peer = 0;
            ErrorCode error = 0;
            int fd = TcpAccept(handle, &peer, &error);
            if (fd == kInvalidSocket) break;
            auto* socket = new TestSocket(network());
            socket->Register();
            socket->Adopt(fd);
            accepted.push_back(socket);
        }
    }
    bool Process() override {
        // Only clears the needs-processing flag; a listener has nothing else to process.
        flags &= static_cast<uint8_t>(~kSocketNeedsProcessing);
        return false;
    }

    uint16_t port = 0;
    std::vector<TestSocket*> accepted;
};

// A NetworkThread with its loop running, and a listener on 127.0.0.1.
class LoopFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(net.Init(), kErrSuccess);
        {
            // The listener is created and registered under EngineLock before the loop starts.
            std::lock_guard lock(EngineLock);
            listener = new TestListener(net);
            listener->Register();
            ASSERT_TRUE(listener->Listen());
        }
        // Counts ticks, total elapsed time and whole seconds for tests of the loop's timing.
        net.Start([this](uint32_t elapsed, bool second) {
            ++ticks;
            elapsed_total += elapsed;
            if (second) ++seconds;
        });
    }
    void TearDown() override { net.Stop(); }

    // Connects a new client to the listener and waits until both ends are established.
    std::pair<TestSocket*, TestSocket*> ConnectPair() {
        TestSocket* client;
        size_t before;
        {
            std::lock_guard lock(EngineLock);
            // Taken under the lock, so the socket this connection produces will be
            // accepted[before].
            before = listener->accepted.size();
            client = new TestSocket(net);
            client->Register();
            client->Connect(0x7F000001, listener->port);
        }
        bool ok = WaitUntil([&] {
            return listener->accepted.size() > before && client->HasFlag(kSocketEstablished) &&
                   listener->accepted[before]->HasFlag(kSocketEstablished);
        });
        EXPECT_TRUE(ok);
        std::lock_guard lock(EngineLock);
        // The server end is null when the wait timed out, after the failure was already reported.
        return {client, ok ? listener->accepted[before] : nullptr};
    }

    NetworkThread net;
    TestListener* listener = nullptr;
    uint64_t ticks = 0;
    uint64_t elapsed_total = 0;
    uint64_t seconds = 0;
};

}  // namespace kv::test
