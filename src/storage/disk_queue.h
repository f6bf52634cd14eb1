// The disk queue: requests waiting for the disk thread, with the rules that decide when the
// buffered writes go out.
//
// Writes wait in their own queue and are flushed together, so that many block-sized writes
// reach the disk as one sorted batch: when write_queue_size KiB are waiting, before a Move or
// a Close(-1), with a write marked flush_writes (the last block of a piece), 5 engine seconds
// after the last write was queued (idle countdown) or 30 after
// the first write went into an empty queue (age countdown). Every other request goes to the
// other queue and is taken by the next batch.
//
// Threads: Submit and Tick run on the engine's threads under EngineLock, TakeBatch on the disk
// thread. One mutex (the disk queue lock) guards everything here; nobody holds it during I/O.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "storage/disk_request.h"

namespace kv {

class DiskQueue {
  public:
    static constexpr int kIdleCountdown = 5;
    static constexpr int kAgeCountdown = 30;

    enum class SubmitResult {
        kBuffered,        // a write that waits in the write queue: no wake-up
        kWake,            // wake the disk thread
        kWakeOverloaded,  // wake it, and the disk is not keeping up (DiskOverload)
    };

    // `write_queue_kib` is diskio.write_queue_size; `disk_busy` tells whether the disk thread
    // is running a batch right now.
    SubmitResult Submit(DiskRequest* request, int32_t write_queue_kib, bool disk_busy);

    // Once per engine second (force: shutdown). True when the disk thread must be woken to
    // flush the write queue.
    bool Tick(bool force);

    // The next batch takes the write queue, whatever its size and countdowns.
    void RequestFlush();

    // The next batch: the other queue, preceded by the write queue when a flush is due.
    std::vector<DiskRequest*> TakeBatch();

    // Everything still queued, for a final clean-up; the queues end up empty.
    std::vector<DiskRequest*> TakeEverything();

    uint64_t queued_write_bytes() const;
    bool flush_pending() const;

  private:
    mutable std::mutex mutex_;
    std::vector<DiskRequest*> write_queue_;
    std::vector<DiskRequest*> other_queue_;
    uint64_t queued_write_bytes_ = 0;
    bool flush_ = false;
    int idle_countdown_ = 0;
    int age_countdown_ = 0;
};

// Puts the reads, writes and hashes first, grouped by storage and in ascending stream offset
// within each storage (so each file is touched in one sequential run); the other kinds follow
// in queue order. Requests that compare equal keep their queue order.
void OrderBatch(std::vector<DiskRequest*>& batch);

// The disk write rate after a batch: 80 % of the bytes per second the batch achieved, at least
// 20,000, measured only for batches that wrote something and took at least 2 seconds;
// otherwise the current rate stands.
uint32_t NextDiskWriteRate(uint32_t current, uint64_t bytes_written, uint32_t elapsed_ms);

}  // namespace kv
