// The disk thread: all file input and output of torrent data happens here.
//
// Threads and hand-offs:
// - Submitters: the engine on the network thread or the user-interface thread, holding
//   EngineLock. CreateRequest counts the request in its storage's pending requests; Submit
//   queues it (DiskQueue) and wakes the disk thread unless a write stays buffered.
// - The disk thread waits on its wake event, takes a batch, orders it (OrderBatch), runs every
//   request and pushes each onto the CompletionList as soon as it is done. It takes
//   EngineLock for one thing only: updating a storage's paths after a successful Move.
// - DeliverCompletions runs on the network thread under EngineLock, first in every engine
//   tick: it uncounts each request from its storage, calls its completion routine and frees
//   it. Completion routines therefore always run on the network thread under EngineLock.
// - Check requests (rechecks and torrent creation) are only read here: the piece goes into a
//   buffer of the HashPool, whose threads hash it while this thread reads on, and the pool
//   hands the requests back in the order they were read, onto the in-order side of the
//   CompletionList. DeliverCompletions delivers them after the other completions of its pass.
// - Ordering: requests run in batch order, one at a time. A piece's Hash is submitted by the
//   completion of its last Write, so it sees every byte of the piece. Move and Close(-1) flush
//   the write queue into their own batch and run after its reads, writes and hashes, so they
//   act as fences: nothing submitted before them is still waiting when they run.
//
// DiskWriteRate, DiskOverload, busy and the batch size are single words written by one thread
// and read by others without a lock.
//
// Memory bound: the bytes of submitted writes that are not written yet (held write bytes)
// are counted from Submit until the disk thread has written them and freed their buffers.
// Whatever the download limits say, received data must not pile up here faster than the disk
// takes it, so past the write backlog limit the network thread stops reading from peers
// (NetworkThread::ReceivingHeldForDisk) until the count falls to the resume mark, and the disk
// thread flushes at once and skips its pause between batches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "os/auto_reset_event.h"
#include "settings/disk_config.h"
#include "storage/completion_list.h"
#include "storage/disk_queue.h"
#include "storage/disk_request.h"
#include "storage/hash_pool.h"

namespace kv {

class FileStorage;

class DiskThread {
  public:
    // 32 MiB is about a third of a second of a fast download: enough to keep the sorted batches
    // large and ride over the pause between them, small enough not to matter on a desktop.
    // Past it the peers' data waits in the kernel's socket buffers and TCP slows them down.
    static constexpr uint64_t kWriteBacklogLimit = uint64_t{32} << 20;

    // `hash_threads`: the threads that hash Check requests; 0 means one per core.
    explicit DiskThread(DiskConfig& config, unsigned hash_threads = 0);
    // The program never stops its disk thread (the process ends while it waits); this is for
    // tests and tools: the thread ends after its current batch, and whatever was not delivered
    // is freed without its completion running.
    ~DiskThread();
    DiskThread(const DiskThread&) = delete;
    DiskThread& operator=(const DiskThread&) = delete;

    // Starts the thread; once, before the network thread starts.
    void Start();

    // Tests: another write backlog limit than kWriteBacklogLimit, before the first write; the
    // resume mark is half of it.
    void SetWriteBacklogLimit(uint64_t bytes) { write_backlog_limit_.store(bytes); }
    // Tests only, before the first write: runs on the disk thread before every write, so a
    // test that blocks in it stalls the disk.
    void SetBeforeWrite(std::function<void()> hook) { before_write_ = std::move(hook); }

    // EngineLock, taken by the disk thread to update a storage's paths after a move. Until the
    // engine installs it, the paths are updated without a lock.
    void SetEngineLock(std::recursive_mutex* engine_lock) { engine_lock_ = engine_lock; }

    // --- Engine side (EngineLock held) --------------------------------------------------------
    std::unique_ptr<DiskRequest> CreateRequest(DiskRequestKind kind, FileStorage& storage,
                                               DiskCompletion completion, void* user);
    void Submit(std::unique_ptr<DiskRequest> request);
    // A Close request with the given index (>= 0 one file, -1 all after the queued writes,
    // -2 all) and no completion routine.
    void CloseFiles(FileStorage& storage, int32_t index);
    // Once per engine second; force while shutting down (flushes the write queue).
    void Tick(bool force);

    // --- Network thread (EngineLock held) -----------------------------------------------------
    void DeliverCompletions();
    // Becomes readable when completions are waiting (see CompletionList).
    int completion_event_fd() const { return completions_.event_fd(); }

    // --- Readable from any thread --------------------------------------------------------------
    // Bytes per second the disk absorbs (80 % of what the last long batch achieved); 0 until
    // measured.
    uint32_t disk_write_rate() const { return disk_write_rate_.load(std::memory_order_relaxed); }
    // Engine seconds left in the overloaded state; 0 = not overloaded.
    uint32_t disk_overload() const { return disk_overload_.load(std::memory_order_relaxed); }
    bool busy() const { return busy_.load(std::memory_order_relaxed); }
    // Requests in the batch last started.
    uint32_t batch_size() const { return batch_size_.load(std::memory_order_relaxed); }
    // Requests created and not yet delivered, over all storages.
    uint32_t outstanding_requests() const { return outstanding_.load(std::memory_order_acquire); }
    // Bytes of submitted writes not written yet, and the marks that pace receiving.
    uint64_t held_write_bytes() const { return held_write_bytes_.load(std::memory_order_relaxed); }
    uint64_t write_backlog_limit() const {
        return write_backlog_limit_.load(std::memory_order_relaxed);
    }
    uint64_t write_backlog_resume() const { return write_backlog_limit() / 2; }
    const DiskQueue& queue() const { return queue_; }
    const HashPool& hash_pool() const { return hash_pool_; }

  private:
    void Run();
    void Execute(DiskRequest& request);
    // The number of requests from batch[first] on that form one run of adjacent reads or
    // writes of one torrent (1 when the first stands alone).
    static size_t RunLength(const std::vector<DiskRequest*>& batch, size_t first);
    void ExecuteRun(std::span<DiskRequest*> run);
    ErrorCode HashWithBlockDigests(DiskRequest& request);
    // Reads a Check request's range into a pool buffer and hands both to the pool.
    void HashOnPool(DiskRequest& request);
    void SleepBetweenBatches(uint32_t ms);
    // A write has run: its bytes are no longer held and its buffer is freed.
    void WriteDone(DiskRequest& request);
    void Free(DiskRequest* request);

    DiskConfig& config_;
    DiskQueue queue_;
    CompletionList completions_;
    HashPool hash_pool_;  // after completions_, which it delivers to
    AutoResetEvent wake_;
    std::recursive_mutex* engine_lock_ = nullptr;

    std::atomic<uint32_t> disk_write_rate_{0};
    std::atomic<uint32_t> disk_overload_{0};
    std::atomic<bool> busy_{false};
    std::atomic<uint32_t> batch_size_{0};
    std::atomic<uint32_t> outstanding_{0};
    std::atomic<uint64_t> held_write_bytes_{0};
    std::atomic<uint64_t> write_backlog_limit_{kWriteBacklogLimit};
    std::function<void()> before_write_;

    std::atomic<bool> stop_{false};
    bool urgent_ = false;  // a read, hash or check arrived since the batch was taken
    std::mutex sleep_mutex_;
    std::condition_variable sleep_cv_;
    std::thread thread_;
};

}  // namespace kv
