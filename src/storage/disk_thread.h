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
// - Ordering: requests run in batch order, one at a time. A piece's Hash is submitted by the
//   completion of its last Write, so it sees every byte of the piece. Move and Close(-1) flush
//   the write queue into their own batch and run after its reads, writes and hashes, so they
//   act as fences: nothing submitted before them is still waiting when they run.
//
// DiskWriteRate, DiskOverload, busy and the batch size are single words written by one thread
// and read by others without a lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "os/auto_reset_event.h"
#include "settings/disk_config.h"
#include "storage/completion_list.h"
#include "storage/disk_queue.h"
#include "storage/disk_request.h"

namespace kv {

class FileStorage;

class DiskThread {
  public:
    explicit DiskThread(DiskConfig& config);
    // The program never stops its disk thread (the process ends while it waits); this is for
    // tests and tools: the thread ends after its current batch, and whatever was not delivered
    // is freed without its completion running.
    ~DiskThread();
    DiskThread(const DiskThread&) = delete;
    DiskThread& operator=(const DiskThread&) = delete;

    // Starts the thread; once, before the network thread starts.
    void Start();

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
    const DiskQueue& queue() const { return queue_; }

  private:
    void Run();
    void Execute(DiskRequest& request);
    ErrorCode HashWithBlockDigests(DiskRequest& request);
    void SleepBetweenBatches(uint32_t ms);
    void Free(DiskRequest* request);

    DiskConfig& config_;
    DiskQueue queue_;
    CompletionList completions_;
    AutoResetEvent wake_;
    std::recursive_mutex* engine_lock_ = nullptr;

    std::atomic<uint32_t> disk_write_rate_{0};
    std::atomic<uint32_t> disk_overload_{0};
    std::atomic<bool> busy_{false};
    std::atomic<uint32_t> batch_size_{0};
    std::atomic<uint32_t> outstanding_{0};

    std::atomic<bool> stop_{false};
    std::mutex sleep_mutex_;
    std::condition_variable sleep_cv_;
    std::thread thread_;
};

}  // namespace kv
