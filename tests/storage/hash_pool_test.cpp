#include "storage/hash_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/storage/storage_test_util.h"

namespace kv {
namespace {

using test::PatternBytes;

// What the pool delivered, in delivery order, and a way to wait for it.
struct Delivered {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<DiskRequest*> order;

    HashPool::Deliver Sink() {
        return [this](DiskRequest& r) {
            std::lock_guard lock(mutex);
            order.push_back(&r);
            cv.notify_all();
        };
    }
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() >= count; });
    }
};

// The producer's side, as the disk thread plays it: a buffer, the "read", the hand-over.
void HandOver(HashPool& pool, DiskRequest& r, ErrorCode read_error = kErrSuccess) {
    HashPool::Buffer* buffer = pool.Acquire(static_cast<size_t>(r.length));
    ASSERT_GE(buffer->size(), static_cast<size_t>(r.length));
    const std::vector<uint8_t> bytes = PatternBytes(r.offset, static_cast<size_t>(r.length));
    std::memcpy(buffer->data(), bytes.data(), bytes.size());
    r.error = read_error;
    pool.Hash(r, buffer);
}

Sha1Digest Expected(const DiskRequest& r) {
    const std::vector<uint8_t> bytes = PatternBytes(r.offset, static_cast<size_t>(r.length));
    return Sha1Hash(bytes.data(), bytes.size());
}

// A big piece first and small ones after it: the small ones finish first on the other
// threads, yet every request comes out in hand-over order with its own digest, a failed read
// among them in its place and unhashed. The buffers in use never exceed two per thread.
TEST(HashPoolTest, DeliversInHandOverOrderWithFailuresInTheirPlace) {
    Delivered delivered;
    HashPool pool(3, delivered.Sink());
    EXPECT_EQ(pool.buffer_limit(), 6u);
    constexpr size_t kCount = 40;
    constexpr size_t kFailed = 17;
    std::vector<DiskRequest> requests(kCount);
    uint64_t offset = 0;
    size_t most_buffers = 0;
    for (size_t i = 0; i < kCount; ++i) {
        requests[i].kind = DiskRequestKind::Check;
        requests[i].offset = offset;
        requests[i].length = i == 0 ? (8 << 20) : static_cast<int32_t>(1000 + 37 * i);
        offset += static_cast<uint64_t>(requests[i].length);
        HandOver(pool, requests[i], i == kFailed ? kErrAccessDenied : kErrSuccess);
        most_buffers = std::max(most_buffers, pool.buffers_held());
    }
    ASSERT_TRUE(delivered.WaitFor(kCount));
    EXPECT_LE(most_buffers, pool.buffer_limit());
    for (size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(delivered.order[i], &requests[i]) << i;
        if (i == kFailed) {
            EXPECT_EQ(requests[i].error, kErrAccessDenied);
            EXPECT_EQ(requests[i].hash.Final(), Sha1Hash(nullptr, 0)) << "fed despite the error";
        } else {
            EXPECT_EQ(requests[i].hash.Final(), Expected(requests[i])) << i;
        }
    }
}

// With every buffer out, the producer waits until a hash gives one back.
TEST(HashPoolTest, ProducerWaitsWhileEveryBufferIsInFlight) {
    Delivered delivered;
    HashPool pool(1, delivered.Sink());
    ASSERT_EQ(pool.buffer_limit(), 2u);
    DiskRequest a, b;
    a.length = b.length = 4096;
    HashPool::Buffer* first = pool.Acquire(4096);
    HashPool::Buffer* second = pool.Acquire(4096);
    std::atomic<bool> acquired{false};
    std::thread producer([&] {
        HashPool::Buffer* third = pool.Acquire(4096);
        acquired = true;
        pool.Hash(b, third);
    });
    // Nothing can give the third buffer yet (a sleep can only miss a fault here, not invent
    // one).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load());
    pool.Hash(a, first);  // hashed, and its buffer comes back
    producer.join();
    EXPECT_TRUE(acquired.load());
    ASSERT_TRUE(delivered.WaitFor(2));
    EXPECT_EQ(pool.buffers_held(), 2u);
    DiskRequest c;
    c.length = 0;
    pool.Hash(c, second);
    ASSERT_TRUE(delivered.WaitFor(3));
}

// Stopped with pieces still waiting, the pool hands back every request it did not deliver, in
// order, for its owner to free.
TEST(HashPoolTest, StopGivesBackWhatWasNotDelivered) {
    std::vector<DiskRequest*> order;
    std::vector<DiskRequest> requests(4);
    {
        HashPool pool(1, [&](DiskRequest& r) { order.push_back(&r); });
        pool.Stop();  // no worker: nothing handed over from now on is hashed
        for (DiskRequest& r : requests) {
            r.length = 100;
            HandOver(pool, r);
        }
        const std::vector<DiskRequest*> left = pool.TakeUndelivered();
        ASSERT_EQ(left.size(), requests.size());
        for (size_t i = 0; i < left.size(); ++i)
            EXPECT_EQ(left[i], &requests[i]);
        EXPECT_TRUE(pool.TakeUndelivered().empty());
    }
    EXPECT_TRUE(order.empty());
}

// Kept buffers are let go once the pool has been idle for a while.
TEST(HashPoolTest, IdleBuffersAreReleased) {
    Delivered delivered;
    HashPool pool(2, delivered.Sink());
    DiskRequest r;
    r.length = 1 << 20;
    HandOver(pool, r);
    ASSERT_TRUE(delivered.WaitFor(1));
    EXPECT_EQ(pool.buffers_held(), 1u);
    const auto deadline = std::chrono::steady_clock::now() + HashPool::kIdleRelease * 5;
    while (pool.buffers_held() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.buffers_held(), 0u);
}

}  // namespace
}  // namespace kv
