/*
 * Checks the allocation wrappers and their retry path. The fixture installs hooks whose heap fails
 * on demand, whose wait takes no time, and whose clock the waits move forward, so a memory
 * shortage can be played out. A failed allocation waits kMemoryRetryMs and tries again until it
 * succeeds. Threads failing together share one notice per shortage, and a new notice appears only
 * after more than kMemoryEpisodeEndMs.
 */
#include "util/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "util/front_end.h"

namespace kv {
namespace {

TEST(MemoryTest, ZeroSizesAndNullBlocks) {
    // A zero size gives null, while reallocating null allocates a new block.
    EXPECT_EQ(MemAlloc(0), nullptr);
    void* block = MemRealloc(nullptr, 16);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 16);
    block = MemRealloc(block, 4096);
    EXPECT_EQ(static_cast<unsigned char*>(block)[15], 1);
    EXPECT_EQ(MemRealloc(block, 0), nullptr);  // freed: the leak checker would notice otherwise
    MemFree(nullptr);

    // MemAllocZero(8, 4) gives 32 bytes, all zero.
    MemPtr<unsigned char> zeros(static_cast<unsigned char*>(MemAllocZero(8, 4)));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(zeros.get()[i], 0);

    EXPECT_EQ(StrDup(nullptr), nullptr);
    MemPtr<char> copy(StrDup("text"));
    EXPECT_STREQ(copy.get(), "text");
    MemPtr<char> bytes(static_cast<char*>(MemDup("a\0b", 3)));
    EXPECT_EQ(std::string(bytes.get(), 3), std::string("a\0b", 3));
}

// A heap that fails while `failing` is set, waits that take no time, and a clock that the
// waits advance by the time they stand for.
std::atomic<bool> g_failing{false};
std::atomic<int> g_failures_left{0};
std::atomic<int> g_waits{0};
std::atomic<uint32_t> g_now{100000};
std::atomic<int> g_notices{0};
std::string g_notice_text;

// While g_failing is set every call fails. Otherwise g_failures_left counts down, so 5 gives
// exactly five failures.
void* FlakyAllocate(void* block, size_t size) {
    if (g_failing.load() || g_failures_left.fetch_sub(1) > 0) return nullptr;
    return std::realloc(block, size);
}

void FakeWait(uint32_t ms) {
    // Every retry must ask for the set retry time.
    EXPECT_EQ(ms, kMemoryRetryMs);
    g_waits.fetch_add(1);
    g_now.fetch_add(ms);
    std::this_thread::yield();
}

uint32_t FakeTick() {
    return g_now.load();
}

class AllocatorRetryTest : public testing::Test {
  protected:
    void SetUp() override {
        AllocatorHooks hooks;
        hooks.allocate = &FlakyAllocate;
        hooks.wait_ms = &FakeWait;
        hooks.tick_ms = &FakeTick;
        SetAllocatorHooks(hooks);
        SetNoticeHandler([](std::string_view text) {
            if (g_notices.fetch_add(1) == 0) g_notice_text = text;
        });
    }
    // The default hooks and an empty notice handler are put back and every counter is zeroed, so
    // the next test starts fresh.
    void TearDown() override {
        SetAllocatorHooks({});
        SetNoticeHandler({});
        g_failing = false;
        g_failures_left = 0;
        g_waits = 0;
        g_notices = 0;
        g_notice_text.clear();
    }
};

TEST_F(AllocatorRetryTest, WaitsOnceASecondUntilMemoryReturnsAndTellsTheUserOnce) {
    g_failures_left = 5;
    MemPtr<void> block(MemAlloc(100));
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(g_waits, 5);
    EXPECT_EQ(g_notices, 1);
    EXPECT_EQ(g_notice_text,
              "Windows ran out of memory. Unable to allocate 100 bytes.\r\n"
              "Please close some applications and press OK.");

    g_failures_left = 2;
    // Two more failures add two waits, giving 7, but no second notice.
    block.reset(MemRealloc(block.release(), 200));
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(g_waits, 7);
    EXPECT_EQ(g_notices, 1) << "a failure right after the last one belongs to the same shortage";
}

TEST_F(AllocatorRetryTest, ALaterShortageShowsANewNotice) {
    g_failures_left = 1;
    MemFree(MemAlloc(10));
    // Moving the clock past kMemoryEpisodeEndMs makes the next failure a new shortage with its own
    // notice.
    g_now += kMemoryEpisodeEndMs + 1;
    g_failures_left = 1;
    MemFree(MemAlloc(10));
    EXPECT_EQ(g_notices, 2);
}

// Ends the shortage once each of the two test threads has waited twice.
thread_local int t_waits = 0;
std::atomic<int> g_threads_retried_twice{0};

void WaitCountingThreads(uint32_t ms) {
    FakeWait(ms);
    // The second thread to reach its second wait clears g_failing, so both threads have failed at
    // least twice before memory returns.
    if (++t_waits == 2 && g_threads_retried_twice.fetch_add(1) + 1 == 2) g_failing = false;
}

TEST_F(AllocatorRetryTest, ThreadsFailingTogetherShareOneNoticeAndAllKeepRetrying) {
    SetAllocatorHooks({&FlakyAllocate, &WaitCountingThreads, &FakeTick});
    g_threads_retried_twice = 0;
    g_failing = true;
    auto worker = [] {
        MemPtr<void> block(MemAlloc(64));
        EXPECT_NE(block, nullptr);
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_EQ(g_threads_retried_twice, 2);
    EXPECT_EQ(g_notices, 1);
}

// The handler is taken from std::get_new_handler and called directly. Its notice has no byte
// count, since a new_handler receives no size.
TEST_F(AllocatorRetryTest, OperatorNewWaitsInsteadOfThrowing) {
    InstallOutOfMemoryHandler();
    std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    handler();  // what operator new calls after a failed attempt, before it tries again
    EXPECT_EQ(g_waits, 1);
    EXPECT_EQ(g_notices, 1);
    EXPECT_EQ(g_notice_text,
              "Windows ran out of memory.\r\nPlease close some applications and press OK.");
    // With no handler installed, operator new throws std::bad_alloc again.
    std::set_new_handler(nullptr);
}

}  // namespace
}  // namespace kv
