/*
 * Runs ResolverThread against a scripted back end and checks request order, caching, address
 * choice, expiry, cancellation and display cleaning of names. The fixture's forward lambda records
 * every name it is asked, holds the worker thread on "gate" until Open() is called, answers twelve
 * addresses for "twelve" and one for "host…", "gate", "a" and "b", and fails anything else; the
 * reverse lambda answers only 0x0A000001. Answers reach the test through Record, which appends to
 * whatever vector g_answers points at, so SetUp points it at the fixture's vector before Start and
 * TearDown clears it after Stop. Answers from the worker thread arrive only when a test calls
 * Deliver, which DeliverUntil does in a bounded poll, while cache hits call Record at once inside
 * LookUp.
 */
#include "net/resolver_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/engine_clock.h"

namespace kv {
namespace {

// One callback as Record saw it; user_id is the int that User() packed into the user pointer.
struct Answer {
    int user_id = 0;
    ErrorCode error = 0;
    std::string name;
    uint32_t address = 0;
};

// Global because Record is passed as a plain function pointer whose only context is the user
// pointer, which here carries the id; it must point at a live vector whenever answers can be
// delivered.
std::vector<Answer>* g_answers = nullptr;

void Record(void* user, uintptr_t /*extra*/, ErrorCode error, const std::string& name,
            uint32_t address) {
    // The pointer value is turned back into the int id, so answers can be matched to requests and
    // to Cancel calls.
    g_answers->push_back(
        {static_cast<int>(reinterpret_cast<intptr_t>(user)), error, name, address});
}

void* User(int id) {
    // Packs the id into the pointer value itself; Cancel(User(n)) therefore matches every request
    // made with the same n.
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

// A resolver with a scripted back end: names map to address lists, "gate" blocks until
// released, anything else fails.
class ResolverTest : public ::testing::Test {
  protected:
    ResolverTest() : resolver(MakeBackend()) {}

    void SetUp() override {
        g_answers = &answers;
        // A fixed base time, so the expiry test can step to exactly 21,600 and 21,601 seconds
        // later.
        SetEngineTime(1000000);
        resolver.Start();
    }
    void TearDown() override {
        // Releases a worker still waiting in "gate"; without this, Stop could wait up to the
        // 10-second wait in the back end.
        Open();
        resolver.Stop();
        g_answers = nullptr;
    }

    ResolverThread::Backend MakeBackend() {
        ResolverThread::Backend b;
        b.forward = [this](const std::string& name, std::vector<uint32_t>* out) {
            {
                std::unique_lock lock(mutex);
                asked.push_back(name);
                // Holding the worker here lets a test queue more requests behind it; in_gate tells
                // WaitInGate that the worker really is inside the back end.
                if (name == "gate") {
                    in_gate = true;
                    cv.notify_all();
                    // wait_for releases the mutex while waiting, so Open() can take it; the wait
                    // ends on open or after 10 seconds.
                    cv.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
                }
            }
            if (name == "twelve") {
                for (uint32_t i = 1; i <= 12; ++i)
                    out->push_back(0x0A000000 + i);
                return kErrSuccess;
            }
            // rfind(…, 0) == 0 is a prefix test, so "host1", "host-kept" and the like all succeed
            // with 0x0A000001.
            if (name.rfind("host", 0) == 0 || name == "gate" || name == "a" || name == "b") {
                out->push_back(0x0A000001);
                return kErrSuccess;
            }
            return kErrHostNotFound;
        };
        b.reverse = [](uint32_t address, std::string* name) {
            if (address != 0x0A000001) return kErrHostNotFound;
            *name = "peer\x1b[2Jname";
            return kErrSuccess;
        };
        return b;
    }

    void WaitInGate() {
        std::unique_lock lock(mutex);
        // ASSERT in a void helper ends only the helper on failure; the test itself continues.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [this] { return in_gate; }));
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    // Delivers until `count` answers arrived (bounded).
    bool DeliverUntil(size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Callbacks run on this thread inside Deliver; returns false after 10 seconds so a lost
        // answer fails the test instead of hanging it.
        while (answers.size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            resolver.Deliver();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Lets the thread finish everything queued, then delivers once.
    void Settle() {
        // Waits for one more answer and drops it with pop_back, which expects the settle answer to
        // be the last one delivered.
        resolver.LookUp("host-settle", User(999), 0, &Record);
        ASSERT_TRUE(DeliverUntil(answers.size() + 1));
        answers.pop_back();
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> asked;
    bool in_gate = false;
    bool open = false;
    std::vector<Answer> answers;
    // Declared last, so mutex, cv and the flags the back end uses are built before the resolver
    // and destroyed after it.
    ResolverThread resolver;
};

TEST_F(ResolverTest, NewerForwardRequestsAreAnsweredFirst) {
    resolver.LookUp("gate", User(1), 0, &Record);
    WaitInGate();
    resolver.LookUp("a", User(2), 0, &Record);
    resolver.LookUp("b", User(3), 0, &Record);
    Open();
    ASSERT_TRUE(DeliverUntil(3));
    std::lock_guard lock(mutex);
    // The worker is held in "gate" while "a" and "b" queue; once released it asks "b" before "a",
    // so the queue is served newest first.
    EXPECT_EQ(asked, (std::vector<std::string>{"gate", "b", "a"}));
}

TEST_F(ResolverTest, AnswersAreCachedWithTheirFirstEightAddresses) {
    resolver.LookUp("twelve", User(1), 7, &Record);
    ASSERT_TRUE(DeliverUntil(1));
    EXPECT_EQ(answers[0].error, kErrSuccess);
    EXPECT_GE(answers[0].address, 0x0A000001u);
    // Only the first eight of the twelve addresses, 0x0A000001 through 0x0A000008, may be chosen.
    EXPECT_LE(answers[0].address, 0x0A000008u);
    EXPECT_EQ(resolver.cache_size(), 1u);

    // A cached name answers at once on the caller's thread, never with addresses 9-12.
    for (int i = 0; i < 50; ++i) {
        resolver.LookUp("twelve", User(2), 0, &Record);
        // The answer count rises with no Deliver call, proving a hit is answered synchronously
        // inside LookUp.
        ASSERT_EQ(answers.size(), static_cast<size_t>(i + 2));
        EXPECT_LE(answers.back().address, 0x0A000008u);
    }
    std::lock_guard lock(mutex);
    // All 51 lookups reached the back end only once.
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(ResolverTest, AddressesMarkedBadAreAvoidedUntilAllAreBad) {
    resolver.LookUp("twelve", User(1), 0, &Record);
    ASSERT_TRUE(DeliverUntil(1));
    // Marking 1 through 7 bad leaves 0x0A000008 as the only usable cached address, so every pick
    // below must be it.
    for (uint32_t i = 1; i <= 7; ++i)
        resolver.MarkAddress(0x0A000000 + i, false);
    for (int i = 0; i < 20; ++i) {
        resolver.LookUp("twelve", User(2), 0, &Record);
        EXPECT_EQ(answers.back().address, 0x0A000008u);
    }
    // With all eight marked bad the marks reset, and 200 random picks should then yield more than
    // one address.
    resolver.MarkAddress(0x0A000008, false);  // now every address failed: the marks clear
    std::set<uint32_t> picked;
    for (int i = 0; i < 200; ++i) {
        resolver.LookUp("twelve", User(2), 0, &Record);
        picked.insert(answers.back().address);
    }
    EXPECT_GT(picked.size(), 1u);
    resolver.MarkAddress(0x0A000003, true);
}

TEST(ChooseAddressTest, PicksAmongTheAddressesNotMarkedBad) {
    HostCacheEntry entry;
    entry.count = 3;
    entry.addresses = {10, 20, 30};
    entry.bad_mask = 0b101;
    // bad_mask bit i marks addresses[i]; 0b101 leaves only index 1, so any random value gives 20.
    EXPECT_EQ(ChooseAddress(entry, [] { return 12345u; }), 20u);
    entry.bad_mask = 0b111;
    // All three bits set: the mask is cleared and the random value 2 picks index 2, which is 30.
    EXPECT_EQ(ChooseAddress(entry, [] { return 2u; }), 30u);
    EXPECT_EQ(entry.bad_mask, 0);
}

TEST_F(ResolverTest, CachedAnswersExpireAfterSixHours) {
    resolver.LookUp("host1", User(1), 0, &Record);
    ASSERT_TRUE(DeliverUntil(1));
    // 21,600 seconds is six hours; at exactly that age the entry still answers at once.
    SetEngineTime(1000000 + 21600);
    resolver.LookUp("host1", User(2), 0, &Record);
    EXPECT_EQ(answers.size(), 2u);  // still cached
    SetEngineTime(1000000 + 21601);
    resolver.LookUp("host1", User(3), 0, &Record);
    // One second later it misses, so no answer comes until Deliver and the back end is asked a
    // second time.
    EXPECT_EQ(answers.size(), 2u);  // asked again
    ASSERT_TRUE(DeliverUntil(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(ResolverTest, TheCacheKeepsTheNewest256Names) {
    for (int i = 0; i < 300; ++i)
        resolver.LookUp("host" + std::to_string(i), User(1), 0, &Record);
    // 300 names exceed kMaxCacheEntries; the cache ends up at exactly that size.
    ASSERT_TRUE(DeliverUntil(300));
    EXPECT_EQ(resolver.cache_size(), ResolverThread::kMaxCacheEntries);
    // Newer names are answered first, so the names asked last to the system are 0, 1, ...:
    // the cache keeps the most recent answers.
    std::string newest;
    {
        std::lock_guard lock(mutex);
        // The last name the back end answered must be among the entries the cache kept, so looking
        // it up is a hit.
        newest = asked.back();
    }
    size_t before = answers.size();
    resolver.LookUp(newest, User(2), 0, &Record);
    EXPECT_EQ(answers.size(), before + 1);  // a hit
}

TEST_F(ResolverTest, FailedLookUpsAreReportedAndNotCached) {
    resolver.LookUp("nothing", User(1), 0, &Record);
    ASSERT_TRUE(DeliverUntil(1));
    EXPECT_EQ(answers[0].error, kErrHostNotFound);
    // A failed lookup leaves the cache empty, so the same name goes to the back end again.
    EXPECT_EQ(resolver.cache_size(), 0u);
    resolver.LookUp("nothing", User(2), 0, &Record);
    ASSERT_TRUE(DeliverUntil(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(ResolverTest, CancelledRequestsAreNeverDelivered) {
    // In progress, queued, and answered but not yet delivered.
    resolver.LookUp("gate", User(1), 0, &Record);
    WaitInGate();
    resolver.LookUp("host-queued", User(1), 0, &Record);
    resolver.LookUpReverse(0x0A000001, User(1), 0, &Record);
    resolver.LookUp("host-kept", User(2), 0, &Record);
    // Cancels three requests of user 1: the one held in "gate", the queued forward lookup and the
    // queued reverse lookup; only user 2's answer may arrive.
    resolver.Cancel(User(1));
    Open();
    ASSERT_TRUE(DeliverUntil(1));
    resolver.LookUp("host-answered", User(3), 0, &Record);
    // Wait until the thread has answered it, without delivering.
    for (int i = 0; i < 5000; ++i) {
        // cache_size shows the worker has answered without delivering; "gate" counts because its
        // answer is cached although user 1 cancelled it.
        if (resolver.cache_size() >= 3) break;  // gate, host-kept, host-answered
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Cancelled after it was answered but before Deliver, so its callback must still be dropped.
    resolver.Cancel(User(3));
    Settle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].user_id, 2);
    std::lock_guard lock(mutex);
    // The cancelled queued requests were not even asked.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "host-queued"), 0);
}

TEST_F(ResolverTest, ReverseNamesAreShownWithoutControlCharacters) {
    resolver.LookUpReverse(0x0A000001, User(1), 0, &Record);
    resolver.LookUpReverse(0x0A000002, User(2), 0, &Record);
    ASSERT_TRUE(DeliverUntil(2));
    EXPECT_EQ(answers[0].error, kErrSuccess);
    EXPECT_EQ(answers[0].name, "peer\x1b[2Jname");  // stored as it came
    // Only the display copy is cleaned: the control character becomes '?', the rest is kept.
    EXPECT_EQ(HostNameForDisplay(answers[0].name), "peer?[2Jname");
    // 0x0A000002 has no reverse name in the back end, so that lookup reports an error.
    EXPECT_NE(answers[1].error, kErrSuccess);
}

// The system's own resolver, with names the machine answers itself (/etc/hosts, numbers).
TEST(SystemResolverTest, LocalNamesAndNumbersResolve) {
    std::vector<Answer> answers;
    g_answers = &answers;
    // Default-constructed, with no scripted back end, so the lookups go to the machine's own
    // resolver.
    ResolverThread resolver;
    resolver.Start();
    resolver.LookUp("localhost", User(1), 0, &Record);
    resolver.LookUp("127.0.0.1", User(2), 0, &Record);
    resolver.LookUpReverse(0x7F000001, User(3), 0, &Record);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The same bounded polling as DeliverUntil, here with no fixture.
    while (answers.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        resolver.Deliver();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    resolver.Stop();
    // Cleared before the local vector goes out of scope, so no later Record writes through a
    // dangling pointer.
    g_answers = nullptr;
    ASSERT_EQ(answers.size(), 3u);
    for (const Answer& a : answers) {
        EXPECT_EQ(a.error, kErrSuccess) << a.user_id;
        // The reverse answer carries a name rather than an address, so only the forward answers
        // are checked against 0x7F000001.
        if (a.user_id != 3) {
            EXPECT_EQ(a.address, 0x7F000001u);
        }
    }
    auto reverse = std::find_if(answers.begin(), answers.end(),
                                [](const Answer& a) { return a.user_id == 3; });
    EXPECT_FALSE(reverse->name.empty());
}

}  // namespace
}  // namespace kv
