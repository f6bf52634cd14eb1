// Hashing whole pieces on every core.
//
// A recheck or a torrent creation reads piece after piece and hashes it; SHA-1 costs more than
// reading from the page cache, so on one thread the hashing is what the user waits for. The
// disk thread therefore only reads: each piece goes into one of this pool's buffers and is
// handed over, and the pool's threads (one per core) hash the buffers while the disk thread
// reads the next piece. The disk thread still owns every file; the pool never touches one.
//
// Threads and hand-offs:
// - One producer, the disk thread: Acquire() gives it a buffer of the piece's length, it reads
//   into it and calls Hash() with the request (also when the read failed: the request then
//   keeps its place in the order and is passed on unhashed).
// - The workers hash buffers in whatever order they take them, but the requests leave through
//   the `deliver` routine strictly in the order they were handed over, one call at a time
//   under the pool's lock: a recheck or a creation sees its pieces finish in piece order.
// - Memory in flight is bounded: there are at most two buffers per thread, and Acquire waits
//   while all of them are out. A buffer comes back as soon as its hash is done (a few
//   milliseconds), so the wait is short. Buffers are kept for the next piece and let go once
//   the pool has had nothing to do for kIdleRelease.
// - Stop() (and the destructor) ends the workers after the piece each is hashing; the requests
//   not delivered by then are given back by TakeUndelivered(), for the owner to free.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/disk_request.h"

namespace kv {

class HashPool {
  public:
    using Buffer = std::vector<uint8_t>;
    // Called for each hashed request in hand-over order, on a worker, under the pool's lock.
    using Deliver = std::function<void(DiskRequest& request)>;

    static constexpr std::chrono::milliseconds kIdleRelease{2000};

    // One thread per core, at least one.
    static unsigned DefaultThreads();

    // `threads` 0 means DefaultThreads(). The threads start with the first Hash().
    HashPool(unsigned threads, Deliver deliver);
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    unsigned threads() const { return threads_; }
    size_t buffer_limit() const { return size_t{threads_} * 2; }

    // Producer: a buffer of at least `length` bytes, waiting while every buffer is in flight.
    Buffer* Acquire(size_t length);
    // Producer: `buffer` (from Acquire) holds request.length bytes of the range, unless the
    // request failed (error set), and the buffer comes back to the pool either way. The bytes
    // are fed to request.hash, then the request is delivered in its turn.
    void Hash(DiskRequest& request, Buffer* buffer);

    // Ends the workers once each has finished the piece in its hands; the producer must not
    // call Hash() any more. Idempotent.
    void Stop();
    // After Stop(): the requests handed over and not delivered, in hand-over order.
    std::vector<DiskRequest*> TakeUndelivered();

    // Tests and statistics: buffers allocated now (in flight or kept).
    size_t buffers_held() const;

  private:
    struct Item {
        DiskRequest* request = nullptr;
        Buffer* buffer = nullptr;
        bool done = false;
    };

    void Work();
    void StartThreads();
    // Under the lock: delivers the finished requests at the front, in order.
    void DeliverReady();

    const unsigned threads_;
    const Deliver deliver_;

    mutable std::mutex mutex_;
    std::condition_variable work_cv_;    // workers: an item arrived, or stop
    std::condition_variable buffer_cv_;  // producer: a buffer came back
    std::deque<Item> items_;             // handed over, not delivered; front = oldest
    uint64_t front_sequence_ = 0;        // the hand-over number of items_.front()
    uint64_t next_to_hash_ = 0;          // the hand-over number the next free worker takes
    std::vector<std::unique_ptr<Buffer>> buffers_;  // every buffer allocated
    std::vector<Buffer*> free_;                     // those not in flight
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace kv
