/*
 * Tests SpeedHistory, which holds upload/download pairs indexed 0 to 119 with the newest at 119.
 * Push queues a pair in an 8-slot pending queue. Drain moves the pending pairs into the history in
 * push order, and each pair shifts the oldest one out. The tests check the shift, the loss of
 * pairs when more than eight are pushed between drains, and a writer thread and a reader thread
 * running together.
 */
#include "util/speed_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kv {
namespace {

TEST(SpeedHistoryTest, ADrainAddsTheNewestSampleAndDropsTheOldest) {
    SpeedHistory history;
    // A fresh history reads zero in every slot.
    for (int i = 0; i < SpeedHistory::kSamples; ++i)
        EXPECT_EQ(history.Upload(i), 0u);
    history.Push(100, 200);
    history.Drain();
    EXPECT_EQ(history.Upload(119), 100u);
    EXPECT_EQ(history.Download(119), 200u);
    EXPECT_EQ(history.Upload(118), 0u);

    for (uint32_t s = 1; s <= 125; ++s) {
        history.Push(s, s * 2);
        history.Drain();
    }
    EXPECT_EQ(history.Upload(119), 125u);
    // After 126 pairs (100, then 1 to 125), the 120 slots hold 6 through 125, so the oldest is 125
    // - 119 = 6.
    EXPECT_EQ(history.Upload(0), 6u);  // 125 - 119
    EXPECT_EQ(history.Download(0), 12u);
    history.Drain();  // nothing pending: nothing moves
    EXPECT_EQ(history.Upload(119), 125u);
}

TEST(SpeedHistoryTest, PendingPairsMoveInOrderAndAnOvertakenReaderLosesThem) {
    SpeedHistory history;
    for (uint32_t s = 1; s <= 5; ++s)
        history.Push(s, 0);
    history.Drain();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(history.Upload(115 + i), static_cast<uint32_t>(i + 1));

    // Nine pushes without a drain wrap the 8-slot queue: only the newest survives.
    for (uint32_t s = 10; s <= 18; ++s)
        history.Push(s, 0);
    history.Drain();
    EXPECT_EQ(history.Upload(119), 18u);
    // Pairs 10 to 17 were overtaken, so 18 follows 5 directly.
    EXPECT_EQ(history.Upload(118), 5u);
}

TEST(SpeedHistoryTest, OneWriterAndOneReaderOnTwoThreads) {
    SpeedHistory history;
    constexpr uint32_t kPushes = 1000;
    std::atomic<uint32_t> seen{0};
    std::atomic<bool> gave_up{false};
    // The writer stays at most four pairs ahead, so nothing is overtaken and every pair
    // must arrive, in order, with its two halves together.
    std::thread writer([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (uint32_t s = 1; s <= kPushes; ++s) {
            // The writer waits until the reader's published count is within four of it. The
            // 20-second deadline, or the reader giving up, ends a stuck run instead of letting it
            // hang.
            while (s > seen.load() + 4) {
                if (gave_up || std::chrono::steady_clock::now() > deadline) {
                    gave_up = true;
                    return;
                }
                std::this_thread::yield();
            }
            history.Push(s, s + 1);
        }
    });
    uint32_t last = 0;
    bool ordered = true;
    while (last < kPushes && ordered && !gave_up) {
        history.Drain();
        uint32_t newest = history.Upload(119);
        // fresh counts the pairs that arrived since the last read. More than 8 means the queue
        // could have been overtaken, and newest < last means the pairs arrived out of order.
        uint32_t fresh = newest - last;
        if (newest < last || fresh > 8) ordered = false;
        // This walks back from slot 119, where each upload must be one less than the one after it
        // and each download one more than its upload. newest == 0 means nothing has arrived yet.
        for (uint32_t k = 0; ordered && k < fresh && newest != 0; ++k) {
            uint32_t v = history.Upload(119 - static_cast<int>(k));
            if (v != newest - k || history.Download(119 - static_cast<int>(k)) != v + 1) {
                ordered = false;
            }
        }
        last = newest;
        // Publishing last lets the writer push further.
        seen = last;
    }
    gave_up = true;  // lets the writer leave if the reader stopped early
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, kPushes);
}

}  // namespace
}  // namespace kv
