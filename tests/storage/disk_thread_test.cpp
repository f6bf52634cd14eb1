/*
 * Tests the disk layer at three levels: DiskQueue's buffering and wake decisions on hand-built
 * requests, CompletionList's hand-off of finished requests to the consumer, and a started
 * DiskThread doing real file work in a temporary directory. The DiskThread tests create requests
 * with CreateRequest and submit them. They then poll the completion event fd, drain it and call
 * DeliverCompletions until the storage's pending_requests reaches zero, so that callbacks run on
 * the test's own thread. Every wait has a deadline, so a hang fails the test instead of blocking
 * it. Write buffers come from PatternBytes keyed by offset, so any read can be compared with the
 * bytes expected at its position.
 */
#include "storage/disk_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os/event_fd.h"
#include "storage/completion_list.h"
#include "storage/disk_queue.h"
#include "storage/file_storage.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using test::Exists;
using test::PatternBytes;
using test::TempDir;

// Builds a bare heap request for the queue tests. Storage defaults to null because those tests
// never touch files, and only FreeAll deletes it.
DiskRequest* NewRequest(DiskRequestKind kind, int32_t length = 0, uint64_t offset = 0,
                        FileStorage* storage = nullptr) {
    auto* r = new DiskRequest;
    r->kind = kind;
    r->length = length;
    r->offset = offset;
    r->storage = storage;
    return r;
}

// Tests gather every request they create, including ones a batch never handed back, so that each
// one is deleted exactly once here.
void FreeAll(const std::vector<DiskRequest*>& requests) {
    for (DiskRequest* r : requests)
        delete r;
}

// The second argument to Submit is the write queue limit and the third says whether a batch is
// running. A lone 100 KiB write stays buffered through five ticks, and only the sixth Tick reports
// a flush.
TEST(DiskQueueTest, LoneWriteWaitsForTheSixthTick) {
    DiskQueue q;
    DiskRequest* w = NewRequest(DiskRequestKind::Write, 100 * 1024);
    EXPECT_EQ(q.Submit(w, 1000, false), DiskQueue::SubmitResult::kBuffered);
    for (int second = 1; second <= 5; ++second) {
        EXPECT_FALSE(q.Tick(false)) << second;
        EXPECT_TRUE(q.TakeBatch().empty()) << second;
    }
    EXPECT_TRUE(q.Tick(false));
    std::vector<DiskRequest*> batch = q.TakeBatch();
    EXPECT_EQ(batch, std::vector<DiskRequest*>{w});
    EXPECT_EQ(q.queued_write_bytes(), 0u);
    // The flushed batch emptied the queue, so a further tick has nothing to report.
    EXPECT_FALSE(q.Tick(false));  // nothing left to flush
    FreeAll(batch);
}

// One 16384-byte write arrives per tick, and none of the first thirty ticks reports a flush; only
// the thirty-first does, and it releases all thirty-one writes together.
TEST(DiskQueueTest, SteadyWritesFlushAfterThirtyOneTicks) {
    DiskQueue q;
    std::vector<DiskRequest*> all;
    for (int second = 1; second <= 31; ++second) {
        all.push_back(NewRequest(DiskRequestKind::Write, 16384));
        ASSERT_EQ(q.Submit(all.back(), 1000, false), DiskQueue::SubmitResult::kBuffered);
        EXPECT_EQ(q.Tick(false), second == 31) << second;
    }
    EXPECT_EQ(q.TakeBatch().size(), 31u);
    FreeAll(all);
}

// Nine 100 KiB writes total 921,600 bytes and stay buffered. The tenth brings the total to
// 1,024,000, which is 1000 × 1024, and Submit answers kWake.
TEST(DiskQueueTest, WriteQueueLimitFlushesAndZeroFlushesEveryWrite) {
    DiskQueue q;
    std::vector<DiskRequest*> all;
    for (int i = 1; i <= 10; ++i) {
        all.push_back(NewRequest(DiskRequestKind::Write, 100 * 1024));
        EXPECT_EQ(q.Submit(all.back(), 1000, false),
                  i < 10 ? DiskQueue::SubmitResult::kBuffered : DiskQueue::SubmitResult::kWake);
    }
    EXPECT_EQ(q.TakeBatch().size(), 10u);

    all.push_back(NewRequest(DiskRequestKind::Write, 1));
    // With a limit of zero, even a one-byte write wakes the thread at once.
    EXPECT_EQ(q.Submit(all.back(), 0, false), DiskQueue::SubmitResult::kWake);
    EXPECT_EQ(q.TakeBatch().size(), 1u);
    FreeAll(all);
}

// The last block of a piece takes the writes before it along, so the piece can be verified.
TEST(DiskQueueTest, AWriteMarkedFlushTakesTheQueuedWritesAlong) {
    // The second write sits at offset 16384, directly after the first, and its flush_writes flag
    // makes Submit wake the thread. The batch then carries both writes in submission order.
    DiskQueue q;
    DiskRequest* first = NewRequest(DiskRequestKind::Write, 16384);
    DiskRequest* last = NewRequest(DiskRequestKind::Write, 16384, 16384);
    last->flush_writes = true;
    EXPECT_EQ(q.Submit(first, 1000, false), DiskQueue::SubmitResult::kBuffered);
    EXPECT_EQ(q.Submit(last, 1000, false), DiskQueue::SubmitResult::kWake);
    std::vector<DiskRequest*> batch = q.TakeBatch();
    EXPECT_EQ(batch, (std::vector<DiskRequest*>{first, last}));
    EXPECT_EQ(q.queued_write_bytes(), 0u);
    FreeAll(batch);
}

// Four 512 KiB writes against a limit of 1000. The first, at 524,288 bytes, stays buffered, and
// the second, at 1,048,576, already wakes the thread. Whether the fourth, at 2,097,152, counts as
// overload depends only on the busy flag.
TEST(DiskQueueTest, PileUpWhileBusyIsOverload) {
    for (bool busy : {false, true}) {
        DiskQueue q;
        std::vector<DiskRequest*> all;
        std::vector<DiskQueue::SubmitResult> results;
        for (int i = 0; i < 4; ++i) {
            all.push_back(NewRequest(DiskRequestKind::Write, 512 * 1024));
            results.push_back(q.Submit(all.back(), 1000, busy));
        }
        using R = DiskQueue::SubmitResult;
        // 2 MiB (twice the 1 MiB floor) queued while a batch runs is overload.
        std::vector<R> expected = {R::kBuffered, R::kWake, R::kWake,
                                   busy ? R::kWakeOverloaded : R::kWake};
        EXPECT_EQ(results, expected) << busy;
        FreeAll(all);
    }
}

// A Close whose length is kCloseAll wakes the thread with only itself in the batch and leaves w1
// queued. A kCloseAllAfterWrites close, and likewise a Move, takes the queued writes in front of
// itself.
TEST(DiskQueueTest, CloseAllAfterWritesFlushesButPeriodicCloseDoesNot) {
    DiskQueue q;
    DiskRequest* w1 = NewRequest(DiskRequestKind::Write, 10);
    DiskRequest* periodic = NewRequest(DiskRequestKind::Close, kCloseAll);
    q.Submit(w1, 1000, false);
    EXPECT_EQ(q.Submit(periodic, 1000, false), DiskQueue::SubmitResult::kWake);
    EXPECT_EQ(q.TakeBatch(), std::vector<DiskRequest*>{periodic});

    DiskRequest* stop = NewRequest(DiskRequestKind::Close, kCloseAllAfterWrites);
    q.Submit(stop, 1000, false);
    EXPECT_EQ(q.TakeBatch(), (std::vector<DiskRequest*>{w1, stop}));

    DiskRequest* w2 = NewRequest(DiskRequestKind::Write, 10);
    DiskRequest* move = NewRequest(DiskRequestKind::Move);
    q.Submit(w2, 1000, false);
    q.Submit(move, 1000, false);
    EXPECT_EQ(q.TakeBatch(), (std::vector<DiskRequest*>{w2, move}));
    FreeAll({w1, periodic, stop, w2, move});
}

// OrderBatch puts the ranged kinds (Write, Read, Hash, Check) first, grouped by storage and sorted
// by offset within each group. Move, Close, SyncPartFile and Allocate follow in their queued
// order.
TEST(DiskQueueTest, BatchRunsRangesGroupedByStorageInOffsetOrderBeforeTheRest) {
    FileStorage storages[2];
    FileStorage* a = &storages[0];
    FileStorage* b = &storages[1];
    std::vector<DiskRequest*> batch = {
        NewRequest(DiskRequestKind::Move, 0, 0, a),
        NewRequest(DiskRequestKind::Write, 1, 900, b),
        NewRequest(DiskRequestKind::Read, 1, 500, a),
        NewRequest(DiskRequestKind::Close, -1, 0, b),
        NewRequest(DiskRequestKind::Hash, 1, 100, b),
        NewRequest(DiskRequestKind::Write, 1, 100, a),
        NewRequest(DiskRequestKind::SyncPartFile, 0, 0, a),
        NewRequest(DiskRequestKind::Check, 1, 300, a),
        NewRequest(DiskRequestKind::Allocate, 0, 0, b),
    };
    // A copy of the submission order, so the expected order can name requests by their queued
    // index.
    const std::vector<DiskRequest*> queued = batch;
    OrderBatch(batch);
    std::vector<DiskRequest*> expected = {queued[5], queued[7], queued[2],  // a: 100, 300, 500
                                          queued[4], queued[1],             // b: 100, 900
                                          queued[0], queued[3], queued[6], queued[8]};
    // The expected list assumes that a sorts before b. If b's address is lower, rotating positions
    // 3 and 4 to the front gives b's group (100, 900) followed by a's group (100, 300, 500).
    if (std::less<FileStorage*>()(b, a)) {
        std::rotate(expected.begin(), expected.begin() + 3, expected.begin() + 5);
    }
    EXPECT_EQ(batch, expected);
    FreeAll(batch);
}

// NextDiskWriteRate takes the old rate, the bytes a batch wrote and its duration in milliseconds.
TEST(DiskQueueTest, DiskWriteRateIsEightyPercentOfLongBatches) {
    struct Case {
        uint64_t bytes;
        uint32_t elapsed_ms;
        uint32_t expected;
    };
    // 10,000,000 bytes in 4 s is 2,500,000 B/s, and 80 % of that is 2,000,000. 40,000 bytes in 2 s
    // gives 16,000, which is raised to the 20,000 floor. A batch of 1999 ms, or one that wrote
    // nothing, leaves the old 777 unchanged.
    const Case cases[] = {
        {10000000, 4000, 2000000},  // 2.5 MB/s measured, 80 % kept
        {40000, 2000, 20000},       // the floor
        {10000000, 1999, 777},      // too short to measure: unchanged
        {0, 5000, 777},             // nothing written: unchanged
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextDiskWriteRate(777, c.bytes, c.elapsed_ms), c.expected)
            << c.bytes << " in " << c.elapsed_ms;
    }
}

// Push links a pushed run in front of what the list already holds, and Take returns the whole
// chain with the most recent push first.
TEST(CompletionListTest, DeliversMostRecentFirstAndSignalsOnlyAnEmptyList) {
    CompletionList list;
    ASSERT_GE(list.event_fd(), 0);
    auto signals = [&] {
        uint64_t count = 0;
        // Reads and resets the event fd's 8-byte counter. A short or failed read counts as no
        // signal.
        return ::read(list.event_fd(), &count, sizeof count) == sizeof count ? count : 0;
    };
    DiskRequest a, b, c, d;
    list.Push(&a);
    // A run is passed as its first and last element, and the test links the run itself through
    // next.
    b.next = &c;  // a run: c finished first
    list.Push(&b, &c);
    // Two pushes left only one signal, because the second push found the list non-empty.
    EXPECT_EQ(signals(), 1u);
    DiskRequest* taken = list.Take();
    ASSERT_EQ(taken, &b);
    ASSERT_EQ(taken->next, &c);
    ASSERT_EQ(taken->next->next, &a);
    // The oldest element ends the chain, so walking next from the taken head stops at a.
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(list.Take(), nullptr);
    // Taken empty, the next push signals again.
    list.Push(&d);
    EXPECT_EQ(signals(), 1u);
    EXPECT_EQ(list.Take(), &d);
}

// Pushes racing takes lose nothing, and the last push before the taker looks again has left
// a signal behind.
TEST(CompletionListTest, ConcurrentPushesAndTakesLoseNothing) {
    CompletionList list;
    constexpr int kCount = 20000;
    std::vector<DiskRequest> requests(kCount);
    std::thread pusher([&] {
        for (int i = 0; i < kCount; i += 2) {
            requests[i].next = &requests[i + 1];
            list.Push(&requests[i], &requests[i + 1]);
        }
    });
    int taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taken < kCount && std::chrono::steady_clock::now() < deadline) {
        pollfd p{list.event_fd(), POLLIN, 0};
        // The fd is drained before Take, so any push that lands after Take has seen the list empty
        // raises a fresh signal. The 100 ms poll timeout means a lost signal only slows the loop
        // and does not stall it.
        if (::poll(&p, 1, 100) == 1) DrainEventFd(list.event_fd());
        // Counts every element of each taken chain by following next to its end.
        for (DiskRequest* r = list.Take(); r != nullptr; r = r->next)
            ++taken;
    }
    pusher.join();
    EXPECT_EQ(taken, kCount);
}

// A disk thread running on a real torrent in a temporary directory.
class DiskThreadTest : public ::testing::Test {
  protected:
    // config_ is declared before disk_ and so exists when disk_ binds it. Tests change config_
    // fields after Start and expect the change to take effect. The two files total 65,536 bytes,
    // which is two 32,768-byte pieces. Piece 1 spans 32768–65535 and straddles the end of a at
    // 40000.
    DiskThreadTest() : disk_(config_) {
        config_.diskio_delay = 0;
        FileStorageLayout layout;
        layout.base_directory = dir_ / "T";
        layout.name = "T";
        layout.multi_file = true;
        layout.piece_length = 32768;
        layout.files = {{"a", {}, 40000}, {"b", {}, 25536}};
        storage_ = std::make_unique<FileStorage>(layout);
        disk_.Start();
    }

    // Delivers completions until `done` holds; every wait is bounded.
    template <typename Done>
    bool DeliverUntil(Done done) {
        // Polls for 50 ms at a time, so that DeliverCompletions also runs when no signal arrived.
        // It gives up after 10 s and returns false.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{disk_.completion_event_fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) DrainEventFd(p.fd);
            disk_.DeliverCompletions();
            if (done()) return true;
        }
        return false;
    }

    bool AllDelivered() {
        return DeliverUntil([&] { return storage_->pending_requests == 0; });
    }

    struct Outcome {
        int calls = 0;
        ErrorCode error = 0;
        std::vector<uint8_t> buffer;
    };
    // The callback reaches its Outcome through the request's user pointer. It moves the buffer out
    // so that a read's data outlives the request.
    static void Record(DiskRequest& r) {
        auto* out = static_cast<Outcome*>(r.user);
        ++out->calls;
        out->error = r.error;
        out->buffer = std::move(r.buffer);
    }

    void SubmitWrite(uint64_t offset, size_t length, Outcome* out) {
        auto r = disk_.CreateRequest(DiskRequestKind::Write, *storage_, &Record, out);
        r->offset = offset;
        r->length = static_cast<int32_t>(length);
        // The buffer holds the pattern for this offset, so the file's bytes at any position can
        // later be checked with PatternBytes.
        r->buffer = PatternBytes(offset, length);
        disk_.Submit(std::move(r));
    }

    void SubmitRead(uint64_t offset, size_t length, Outcome* out) {
        auto r = disk_.CreateRequest(DiskRequestKind::Read, *storage_, &Record, out);
        r->offset = offset;
        r->length = static_cast<int32_t>(length);
        disk_.Submit(std::move(r));
    }

    TempDir dir_;
    DiskConfig config_;
    std::unique_ptr<FileStorage> storage_;
    // Members are destroyed in reverse order, so disk_ stops and frees its requests before
    // storage_, config_ and dir_ go.
    DiskThread disk_;  // last: it goes first, before the storage its requests point to
};

TEST_F(DiskThreadTest, WritesReachTheFilesAndReadsComeBackOnTheConsumersThread) {
    // With a queue limit of zero, every write wakes the thread at once.
    config_.diskio_write_queue_size = 0;  // every write flushes at once
    Outcome w1, w2, r;
    // Writes are submitted out of offset order. pending_requests rises on Submit, before anything
    // is delivered.
    SubmitWrite(32768, 32768, &w2);
    SubmitWrite(0, 32768, &w1);
    EXPECT_EQ(storage_->pending_requests, 2u);
    ASSERT_TRUE(AllDelivered());
    EXPECT_EQ(w1.calls, 1);
    EXPECT_EQ(w2.calls, 1);
    EXPECT_EQ(w1.error, kErrSuccess);
    EXPECT_EQ(disk_.outstanding_requests(), 0u);

    // The read covers 30000–50000 and crosses the 40000-byte end of a.
    SubmitRead(30000, 20000, &r);  // straddles a and b
    ASSERT_TRUE(AllDelivered());
    EXPECT_EQ(r.error, kErrSuccess);
    EXPECT_EQ(r.buffer, PatternBytes(30000, 20000));
}

// Adjacent blocks of one batch go to their file in one call, split where a file ends: blocks
// 0-3 lie in a, block 4 straddles a and b, blocks 5-7 lie in b.
TEST_F(DiskThreadTest, RunsOfAdjacentBlocksWriteAndReadWhatSingleBlocksWould) {
    // Eight 8192-byte blocks cover 0–65536. Block 4, at 32768–40960, is the one cut at 40000.
    constexpr size_t kBlock = 8192;
    config_.diskio_write_queue_size = 1 << 20;  // gathered until the forced flush
    Outcome writes[8], reads[8];
    for (size_t i = 0; i < 8; ++i)
        SubmitWrite(i * kBlock, kBlock, &writes[i]);
    // The queue limit holds all 65,536 bytes, so only this forced tick flushes them as one batch.
    disk_.Tick(true);
    ASSERT_TRUE(AllDelivered());
    for (size_t i = 0; i < 8; ++i) {
        SubmitRead(i * kBlock, kBlock, &reads[i]);
    }
    ASSERT_TRUE(AllDelivered());
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(writes[i].calls, 1) << i;
        EXPECT_EQ(writes[i].error, kErrSuccess) << i;
        EXPECT_EQ(reads[i].error, kErrSuccess) << i;
        EXPECT_EQ(reads[i].buffer, PatternBytes(i * kBlock, kBlock)) << i;
    }
    Outcome whole;
    // One read over both files must equal the eight block reads joined together.
    SubmitRead(0, 65536, &whole);
    ASSERT_TRUE(AllDelivered());
    EXPECT_EQ(whole.buffer, PatternBytes(0, 65536));
}

TEST_F(DiskThreadTest, HashAndCheckDigestWhatTheFilesHold) {
    struct Digest {
        ErrorCode error = 0;
        Sha1Digest digest{};
        int calls = 0;
    };
    auto submit = [&](DiskRequestKind kind, uint64_t offset, int32_t length, Digest* out) {
        auto r = disk_.CreateRequest(
            kind, *storage_,
            [](DiskRequest& done) {
                auto* d = static_cast<Digest*>(done.user);
                ++d->calls;
                d->error = done.error;
                if (done.error == kErrSuccess) d->digest = done.hash.Final();
            },
            out);
        r->offset = offset;
        r->length = length;
        disk_.Submit(std::move(r));
    };
    Digest missing;
    submit(DiskRequestKind::Check, 0, 32768, &missing);
    ASSERT_TRUE(AllDelivered());
    // No write has created the files yet, so the check fails with kErrPathNotFound.
    EXPECT_EQ(missing.error, kErrPathNotFound);  // a recheck reads this as "piece missing"

    config_.diskio_write_queue_size = 0;
    Outcome w;
    SubmitWrite(0, 65536, &w);
    ASSERT_TRUE(AllDelivered());
    Digest piece0, piece1, hashed;
    submit(DiskRequestKind::Check, 0, 32768, &piece0);
    // Piece 1 is read partly from a (32768–40000) and partly from b.
    submit(DiskRequestKind::Check, 32768, 32768, &piece1);  // straddles a and b
    submit(DiskRequestKind::Hash, 32768, 32768, &hashed);
    ASSERT_TRUE(AllDelivered());
    const std::vector<uint8_t> first = PatternBytes(0, 32768);
    const std::vector<uint8_t> second = PatternBytes(32768, 32768);
    EXPECT_EQ(piece0.digest, Sha1Hash(first.data(), first.size()));
    EXPECT_EQ(piece1.digest, Sha1Hash(second.data(), second.size()));
    // A Hash over the same range yields the same digest as the Check.
    EXPECT_EQ(hashed.digest, piece1.digest);

    // Asked for, a Hash also gives the digest of every block of the range.
    std::vector<Sha1Digest> blocks;
    Sha1Digest whole{};
    // CreateRequest is given a null user, and the pair is attached through r->user below. It lives
    // on the stack until AllDelivered returns.
    auto r = disk_.CreateRequest(
        DiskRequestKind::Hash, *storage_,
        [](DiskRequest& done) {
            auto* out = static_cast<std::pair<Sha1Digest*, std::vector<Sha1Digest>*>*>(done.user);
            if (done.error == kErrSuccess) *out->first = done.hash.Final();
            *out->second = done.block_digests;
        },
        nullptr);
    std::pair<Sha1Digest*, std::vector<Sha1Digest>*> out{&whole, &blocks};
    r->user = &out;
    r->offset = 32768;
    // 32,668 bytes in 16384-byte digest blocks gives one full block and a final block of 16,284
    // bytes.
    r->length = 32768 - 100;  // the last block is shorter
    r->digest_block_size = 16384;
    disk_.Submit(std::move(r));
    ASSERT_TRUE(AllDelivered());
    const std::vector<uint8_t> range = PatternBytes(32768, 32768 - 100);
    EXPECT_EQ(whole, Sha1Hash(range.data(), range.size()));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], Sha1Hash(range.data(), 16384));
    EXPECT_EQ(blocks[1], Sha1Hash(range.data() + 16384, range.size() - 16384));
}

TEST_F(DiskThreadTest, WriteBacklogAtItsLimitIsWrittenAtOnceWithoutAPause) {
    // Without the backlog these writes would wait for ticks, and a batch for a minute's pause.
    config_.diskio_write_queue_size = 100000;
    config_.diskio_delay = 60000;
    disk_.SetWriteBacklogLimit(32768);
    Outcome w[4];
    SubmitWrite(0, 16384, &w[0]);
    // The first write is held, still under the backlog limit. The second brings the total to
    // exactly 32,768, and they are written together.
    EXPECT_EQ(disk_.held_write_bytes(), 16384u);
    SubmitWrite(16384, 16384, &w[1]);
    ASSERT_TRUE(AllDelivered());
    EXPECT_EQ(disk_.held_write_bytes(), 0u);
    // The disk thread now pauses after its batch; a new full backlog ends the pause.
    SubmitWrite(32768, 16384, &w[2]);
    SubmitWrite(49152, 16384, &w[3]);
    ASSERT_TRUE(AllDelivered());
    for (const Outcome& o : w) {
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.error, kErrSuccess);
        EXPECT_TRUE(o.buffer.empty());  // freed once written
    }
    EXPECT_EQ(disk_.held_write_bytes(), 0u);
    // The last two writes cover 32768–65536, so b must hold the pattern from 40000 onward.
    EXPECT_EQ(test::ReadFileBytes(dir_ / "T/b"), PatternBytes(40000, 25536));
}

// With the default config, a 16384-byte write stays in the queue.
TEST_F(DiskThreadTest, BufferedWritesWaitForTicksOrAForcedFlush) {
    Outcome w, r;
    SubmitWrite(0, 16384, &w);
    EXPECT_EQ(disk_.queue().queued_write_bytes(), 16384u);
    // Reads never wait for the write queue: this one fails because the write is still queued.
    SubmitRead(0, 16384, &r);
    ASSERT_TRUE(DeliverUntil([&] { return r.calls == 1; }));
    // The read fails because no file exists yet, and it is delivered while the write is still
    // waiting.
    EXPECT_EQ(r.error, kErrPathNotFound);
    EXPECT_EQ(w.calls, 0);

    disk_.Tick(true);  // what shutdown does
    ASSERT_TRUE(AllDelivered());
    EXPECT_EQ(w.error, kErrSuccess);
    // Only 16,384 bytes were written, yet the test expects a at its full 40,000-byte length.
    EXPECT_EQ(test::ReadFileBytes(dir_ / "T/a").size(), 40000u);
}

// The pause between batches gathers writes: it follows a batch that wrote, and a read
// submitted meanwhile ends it. With an hour's pause, only that lets these reads come back.
TEST_F(DiskThreadTest, OnlyWritesArePausedAfterAndReadsCutThePauseShort) {
    config_.diskio_write_queue_size = 0;
    // An hour's pause means a read that waited out the pause would miss DeliverUntil's 10 s
    // deadline.
    config_.diskio_delay = 3'600'000;
    Outcome w;
    SubmitWrite(0, 32768, &w);
    ASSERT_TRUE(DeliverUntil([&] { return w.calls == 1; }));
    for (int i = 0; i < 3; ++i) {
        Outcome r;
        // Reads at offsets 0, 1000 and 2000 each come back with the written pattern.
        SubmitRead(static_cast<uint64_t>(i) * 1000, 16384, &r);
        ASSERT_TRUE(DeliverUntil([&] { return r.calls == 1; })) << i;
        EXPECT_EQ(r.error, kErrSuccess);
        EXPECT_EQ(r.buffer, PatternBytes(static_cast<uint64_t>(i) * 1000, 16384));
    }
}

TEST_F(DiskThreadTest, MoveUpdatesThePathsUnderTheEngineLockAfterTheQueuedWrites) {
    // The thread takes this lock to update the storage's paths. A recursive mutex lets the
    // submitting thread already hold it.
    std::recursive_mutex engine_lock;
    disk_.SetEngineLock(&engine_lock);
    Outcome w, moved;
    // The default queue limit keeps this write buffered until the Move pulls it into its batch.
    SubmitWrite(0, 1000, &w);  // stays buffered until the move flushes it
    auto m = disk_.CreateRequest(DiskRequestKind::Move, *storage_, &Record, &moved);
    m->new_path = dir_ / "done";
    {
        std::lock_guard lock(engine_lock);  // submitters hold EngineLock
        disk_.Submit(std::move(m));
    }
    ASSERT_TRUE(AllDelivered());
    EXPECT_EQ(w.error, kErrSuccess);
    EXPECT_EQ(moved.error, kErrSuccess);
    EXPECT_EQ(storage_->base_directory(), dir_ / "done");
    EXPECT_TRUE(Exists(dir_ / "done/a"));
    // The torrent's folder is moved as a whole: a is under done, and T no longer exists.
    EXPECT_FALSE(Exists(dir_ / "T"));

    // A second move onto an existing folder fails and leaves the paths alone.
    ASSERT_EQ(CreateDirectories(dir_ / "taken"), kErrSuccess);
    Outcome refused;
    auto m2 = disk_.CreateRequest(DiskRequestKind::Move, *storage_, &Record, &refused);
    m2->new_path = dir_ / "taken";
    disk_.Submit(std::move(m2));
    ASSERT_TRUE(AllDelivered());
    // The destination already exists, so the move fails with kErrAlreadyExists and base_directory
    // keeps its last value.
    EXPECT_EQ(refused.error, kErrAlreadyExists);
    EXPECT_EQ(storage_->base_directory(), dir_ / "done");
}

TEST_F(DiskThreadTest, CompletedFilesAreReleasedAndReopenedForReading) {
    config_.diskio_write_queue_size = 0;
    Outcome w;
    // Writing 0–40000 fills all of a and opens it writable, while b is never opened.
    SubmitWrite(0, 40000, &w);  // all of a (pieces 0 and 1), nothing of b
    ASSERT_TRUE(AllDelivered());
    ASSERT_TRUE(storage_->files()[0].writable);
    ASSERT_FALSE(storage_->files()[1].handle);

    // In this test 0x01 marks piece 0 done and 0x03 marks pieces 0 and 1 done. The last argument
    // is the piece length.
    const uint8_t piece0[1] = {0x01};
    storage_->ReleaseCompletedFiles(disk_, piece0, 32768);
    // a reaches 40000, into piece 1, so with only piece 0 done nothing is released.
    EXPECT_EQ(storage_->pending_requests, 0u);  // piece 1 of a is still missing
    const uint8_t both[1] = {0x03};
    storage_->ReleaseCompletedFiles(disk_, both, 32768);
    // With both pieces done a counts as complete, and one request is queued to release it.
    EXPECT_EQ(storage_->pending_requests, 1u);
    ASSERT_TRUE(AllDelivered());
    EXPECT_FALSE(storage_->files()[0].writable);
    EXPECT_FALSE(storage_->files()[0].handle);

    Outcome r;
    SubmitRead(0, 100, &r);
    ASSERT_TRUE(AllDelivered());
    EXPECT_EQ(r.error, kErrSuccess);
    // The read reopens a, but not for writing.
    EXPECT_TRUE(storage_->files()[0].handle);
    EXPECT_FALSE(storage_->files()[0].writable);
}

TEST_F(DiskThreadTest, FailedRequestsAreDeliveredWithTheirError) {
    Outcome r, sync;
    SubmitRead(0, 100, &r);
    // A file where the torrent's folder should be: the part file cannot open.
    storage_->files()[1].in_part_file = true;
    test::WriteFileBytes(dir_ / "T", "not a folder");
    auto s = disk_.CreateRequest(DiskRequestKind::SyncPartFile, *storage_, &Record, &sync);
    disk_.Submit(std::move(s));
    ASSERT_TRUE(AllDelivered());
    EXPECT_EQ(r.calls, 1);
    // Nothing was written, so the read fails the same way.
    EXPECT_EQ(r.error, kErrPathNotFound);
    EXPECT_EQ(sync.calls, 1);
    EXPECT_EQ(sync.error, kErrPathNotFound);
}

// A recheck's reads come back in the order they were read, whatever thread hashed them, each
// with the digest of what its range holds; a piece in a missing file comes back in its place
// with the error.
TEST(DiskThreadCheckTest, ChecksComeBackInPieceOrderWithMissingFilesInPlace) {
    TempDir dir;
    DiskConfig config;
    config.diskio_delay = 0;
    FileStorageLayout layout;
    layout.base_directory = dir / "T";
    layout.name = "T";
    layout.multi_file = true;
    constexpr uint32_t kPiece = 16384;
    layout.piece_length = kPiece;
    // The three files total 350,000 bytes, which is 22 pieces of 16,384 with a final piece of
    // 5,936. Only gone is left unwritten, at bytes 100000–150000.
    layout.files = {{"a", {}, 100000}, {"gone", {}, 50000}, {"c", {}, 200000}};
    FileStorage storage(layout);
    const uint64_t total = storage.total_size();
    ASSERT_EQ(::mkdir((dir / "T").c_str(), 0700), 0);
    std::vector<uint8_t> all = PatternBytes(0, total);
    test::WriteFileBytes(dir / "T/a", std::string(all.begin(), all.begin() + 100000));
    test::WriteFileBytes(dir / "T/c", std::string(all.begin() + 150000, all.end()));

    struct Result {
        uint32_t piece;
        ErrorCode error;
        Sha1Digest digest;
    };
    std::vector<Result> results;
    // Unlike the fixture, this thread is constructed with a second argument, 3.
    DiskThread disk(config, 3);
    disk.Start();
    const auto piece_count = static_cast<uint32_t>((total + kPiece - 1) / kPiece);
    for (uint32_t i = 0; i < piece_count; ++i) {
        auto r = disk.CreateRequest(
            DiskRequestKind::Check, storage,
            [](DiskRequest& done) {
                static_cast<std::vector<Result>*>(done.user)->push_back(
                    {static_cast<uint32_t>(done.extra1), done.error,
                     done.error == kErrSuccess ? done.hash.Final() : Sha1Digest{}});
            },
            &results);
        r->offset = uint64_t{i} * kPiece;
        r->length = static_cast<int32_t>(std::min<uint64_t>(kPiece, total - r->offset));
        r->extra1 = i;
        disk.Submit(std::move(r));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (storage.pending_requests != 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{disk.completion_event_fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) DrainEventFd(p.fd);
        disk.DeliverCompletions();
    }
    ASSERT_EQ(results.size(), piece_count);
    for (uint32_t i = 0; i < piece_count; ++i) {
        EXPECT_EQ(results[i].piece, i);
        const uint64_t begin = uint64_t{i} * kPiece;
        const uint64_t end = std::min<uint64_t>(begin + kPiece, total);
        // Pieces 6 to 9 overlap 100000–150000. Piece 6 spans 98304–114688 and piece 9 begins at
        // 147456. The folder exists, so they fail with kErrFileNotFound and not kErrPathNotFound.
        const bool touches_gone = begin < 150000 && end > 100000;
        if (touches_gone) {
            EXPECT_EQ(results[i].error, kErrFileNotFound) << i;
        } else {
            ASSERT_EQ(results[i].error, kErrSuccess) << i;
            EXPECT_EQ(results[i].digest, Sha1Hash(all.data() + begin, end - begin)) << i;
        }
    }
    // Closes the files the checks opened while the thread and the temporary directory still exist.
    storage.CloseAllHandles();
}

TEST(DiskThreadLifetimeTest, UndeliveredRequestsAreFreedWithTheThread) {
    TempDir dir;
    DiskConfig config;
    // Builds the storage with AddFile, SetMultiFileName and ChooseLocation instead of a layout.
    FileStorage storage;
    storage.AddFile("a", 100);
    storage.SetMultiFileName("T");
    storage.ChooseLocation(dir.path());
    {
        DiskThread disk(config);
        disk.Start();
        // Null callbacks are given because none of these requests is ever delivered.
        auto w = disk.CreateRequest(DiskRequestKind::Write, storage, nullptr, nullptr);
        w->length = 100;
        w->buffer.resize(100);
        disk.Submit(std::move(w));  // buffered, never flushed
        auto r = disk.CreateRequest(DiskRequestKind::Read, storage, nullptr, nullptr);
        r->length = 100;
        disk.Submit(std::move(r));  // runs, but nobody delivers it
        for (int i = 0; i < 8; ++i) {
            auto c = disk.CreateRequest(DiskRequestKind::Check, storage, nullptr, nullptr);
            c->length = 100;
            disk.Submit(std::move(c));  // read, perhaps hashed, never delivered
        }
        // One buffered write, one read and eight checks are all still counted against the storage.
        EXPECT_EQ(storage.pending_requests, 10u);
    }
    // Destroying the DiskThread freed every undelivered request and took each one off the
    // storage's count.
    EXPECT_EQ(storage.pending_requests, 0u);
}

}  // namespace
}  // namespace kv
