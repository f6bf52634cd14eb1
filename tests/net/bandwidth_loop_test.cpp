// The limits through the real network loop on 127.0.0.1, driven pass by pass on the test
// thread. Each 200 ms duty of the loop hands out credit for the milliseconds it covers, so the
// bytes moved over a run of duties are compared with the limit times the milliseconds those
// duties covered (not with the wall clock), within a few passes' worth of allowance: a loaded
// machine stretches the passes but not the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "net/bandwidth.h"
#include "net/bandwidth_weights.h"
#include "net/network_thread.h"
#include "os/engine_lock.h"
#include "settings/net_config.h"
#include "tests/net/test_sockets.h"

namespace kv {
namespace {

using test::TestListener;
using test::TestSocket;

constexpr uint32_t kUploadLimit = 96 * 1024;
constexpr uint32_t kTorrentUploadLimit = 32 * 1024;
constexpr uint32_t kDownloadLimit = 64 * 1024;

class BandwidthLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(net.Init(), kErrSuccess);
        std::lock_guard lock(EngineLock);
        g_net_config = NetConfig{};
        g_net_config.upload_limit = kUploadLimit;
        g_net_config.download_limit = kDownloadLimit;
        listener = new TestListener(net);
        listener->Register();
        ASSERT_TRUE(listener->Listen());
        torrent_limiter.upload_limit = kTorrentUploadLimit;
        torrent_limiter.Link(g_bandwidth.limiters);
    }
    void TearDown() override {
        std::lock_guard lock(EngineLock);
        g_net_config = NetConfig{};
        torrent_limiter.Unlink();
    }

    void Pass() {
        std::unique_lock lock(EngineLock);
        net.Pass(lock);
    }
    // Runs passes until pred() holds (checked under EngineLock); false after 20 s.
    bool PassUntil(const std::function<bool()>& pred) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                std::lock_guard lock(EngineLock);
                if (pred()) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            Pass();
        }
    }
    std::pair<TestSocket*, TestSocket*> ConnectPair() {
        TestSocket* client;
        size_t before;
        {
            std::lock_guard lock(EngineLock);
            before = listener->accepted.size();
            client = new TestSocket(net);
            client->Register();
            client->Connect(0x7F000001, listener->port);
        }
        bool ok = PassUntil([&] {
            return listener->accepted.size() > before && client->HasFlag(kSocketEstablished) &&
                   listener->accepted[before]->HasFlag(kSocketEstablished);
        });
        EXPECT_TRUE(ok);
        return {client, ok ? listener->accepted[before] : nullptr};
    }
    // Runs passes until n more allocation passes have run; their milliseconds and the
    // longest of them.
    struct Duties {
        uint64_t ms = 0;
        uint64_t longest = 0;
    };
    Duties RunDuties(uint64_t n) {
        Duties d;
        uint64_t target = g_bandwidth.passes + n;
        uint64_t seen = g_bandwidth.passes;
        uint64_t ms_at = g_bandwidth.pass_ms;
        EXPECT_TRUE(PassUntil([&] {
            if (g_bandwidth.passes != seen) {
                d.longest = std::max(d.longest,
                                     (g_bandwidth.pass_ms - ms_at) / (g_bandwidth.passes - seen));
                d.ms += g_bandwidth.pass_ms - ms_at;
                seen = g_bandwidth.passes;
                ms_at = g_bandwidth.pass_ms;
            }
            return g_bandwidth.passes >= target;
        }));
        return d;
    }

    RateLimiter torrent_limiter;  // outlives the sockets that point at it
    NetworkThread net;
    TestListener* listener = nullptr;
};

uint64_t BytesSent(const TestSocket* s) {
    return s->sent_total - s->send_queue.size();
}

TEST_F(BandwidthLoop, GlobalAndTorrentLimitsHoldOverAStreamOfPasses) {
    // Three connections: `free_up` uploads under the global limit only, `capped_up` also under
    // its torrent's limit (the two share the global limit by equal weights, and what the
    // capped one cannot use goes to the other), and `down` downloads under the global
    // download limit from a sender that has no limit.
    auto [free_up, free_up_server] = ConnectPair();
    auto [capped_up, capped_up_server] = ConnectPair();
    auto [down_sender, down] = ConnectPair();
    ASSERT_NE(free_up_server, nullptr);
    ASSERT_NE(capped_up_server, nullptr);
    ASSERT_NE(down, nullptr);
    {
        std::lock_guard lock(EngineLock);
        SetBandwidthWeights(free_up->meter, 1, false, nullptr);
        SetBandwidthWeights(capped_up->meter, 1, false, &torrent_limiter);
        SetBandwidthWeights(down->meter, 1, false, nullptr);
    }
    // Queue nothing until a pass has made the weighted sockets limited.
    RunDuties(1);
    {
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(free_up->meter.upload_limited);
        ASSERT_TRUE(capped_up->meter.upload_limited);
        ASSERT_TRUE(down->meter.download_limited);
        ASSERT_FALSE(down_sender->meter.upload_limited);
        // Far more than the limits let through during the test.
        free_up->SendStream(4 << 20);
        capped_up->SendStream(4 << 20);
        down_sender->SendStream(4 << 20);
        down_sender->flags |= kSocketNeedsProcessing;
    }
    // Let the capacity estimates catch up with the rates.
    RunDuties(4);

    uint64_t free_before, capped_before, down_before;
    double upload_bucket_before, download_bucket_before;
    {
        std::lock_guard lock(EngineLock);
        free_before = BytesSent(free_up);
        capped_before = BytesSent(capped_up);
        down_before = down->received;
        upload_bucket_before = g_bandwidth.upload_bucket;
        download_bucket_before = g_bandwidth.download_bucket;
    }
    Duties window = RunDuties(10);  // about two seconds
    std::lock_guard lock(EngineLock);
    const double seconds = window.ms / 1000.0;
    const double longest = window.longest / 1000.0;
    const double free_sent = double(BytesSent(free_up) - free_before);
    const double capped_sent = double(BytesSent(capped_up) - capped_before);
    const double down_received = double(down->received - down_before);

    // The allowance of the window's passes, plus what the bucket held back before the window
    // and minus what it holds back after it (at most a second's worth either way).
    const double upload_carried = upload_bucket_before - g_bandwidth.upload_bucket;
    const double download_carried = download_bucket_before - g_bandwidth.download_bucket;
    // Tolerance: what is granted in one pass goes out in the next, so each end of the window
    // can be off by about a pass; sends go in whole quanta. Measured figures stay within 5 %
    // of the expectation; this allows about 25 %.
    auto tolerance = [&](uint32_t limit) { return 2.5 * limit * longest + 4 * kSendQuantum; };
    EXPECT_NEAR(free_sent + capped_sent, kUploadLimit * seconds + upload_carried,
                tolerance(kUploadLimit))
        << "over " << window.ms << " ms";
    EXPECT_NEAR(capped_sent, kTorrentUploadLimit * seconds, tolerance(kTorrentUploadLimit));
    EXPECT_NEAR(down_received, kDownloadLimit * seconds + download_carried,
                tolerance(kDownloadLimit));
    EXPECT_EQ(free_up_server->corrupt + capped_up_server->corrupt + down->corrupt, 0u);
    EXPECT_TRUE(free_up->errors.empty() && capped_up->errors.empty() && down->errors.empty());
}

TEST_F(BandwidthLoop, LiftingTheLimitsLetsEverythingThrough) {
    auto [client, server] = ConnectPair();
    ASSERT_NE(server, nullptr);
    {
        std::lock_guard lock(EngineLock);
        SetBandwidthWeights(client->meter, 1, false, nullptr);
        SetBandwidthWeights(server->meter, 1, false, nullptr);
    }
    RunDuties(1);
    {
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(client->meter.upload_limited);
        client->SendStream(4 << 20);
        g_net_config.upload_limit = 0;
        g_net_config.download_limit = 0;
    }
    // Four megabytes would take over 40 s at the limits.
    ASSERT_TRUE(PassUntil([&] { return server->received == (4u << 20); }));
    std::lock_guard lock(EngineLock);
    EXPECT_FALSE(client->meter.upload_limited);
    EXPECT_FALSE(server->meter.download_limited);
    EXPECT_EQ(server->corrupt, 0u);
}

}  // namespace
}  // namespace kv
