#include "storage/hash_pool.h"

#include <algorithm>

#include "os/signal_stack.h"
#include "storage/piece_hash.h"

namespace kv {

unsigned HashPool::DefaultThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

HashPool::HashPool(unsigned threads, Deliver deliver)
    : threads_(threads == 0 ? DefaultThreads() : threads), deliver_(std::move(deliver)) {
    // Reserved here, so that a worker never allocates: its first allocation would give it a
    // malloc arena of its own, memory kept for the life of the program.
    buffers_.reserve(buffer_limit());
    free_.reserve(buffer_limit());
}

HashPool::~HashPool() {
    Stop();
}

void HashPool::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_cv_.notify_all();
    buffer_cv_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
}

void HashPool::StartThreads() {
    workers_.reserve(threads_);
    for (unsigned i = 0; i < threads_; ++i)
        workers_.emplace_back([this] { Work(); });
}

HashPool::Buffer* HashPool::Acquire(size_t length) {
    Buffer* buffer = nullptr;
    {
        std::unique_lock lock(mutex_);
        buffer_cv_.wait(
            lock, [this] { return stop_ || !free_.empty() || buffers_.size() < buffer_limit(); });
        if (!free_.empty()) {
            buffer = free_.back();
            free_.pop_back();
        } else {
            // Also when stopping: the producer then simply gets a buffer of its own.
            buffers_.push_back(std::make_unique<Buffer>());
            buffer = buffers_.back().get();
        }
    }
    // Grown outside the lock; a kept buffer only grows, so its pages are touched once.
    if (buffer->size() < length) buffer->resize(length);
    return buffer;
}

void HashPool::Hash(DiskRequest& request, Buffer* buffer) {
    {
        std::lock_guard lock(mutex_);
        if (workers_.empty() && !stop_) StartThreads();
        items_.push_back(Item{&request, buffer, false});
    }
    work_cv_.notify_one();
}

void HashPool::Work() {
    SignalStackForThisThread();
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto has_work = [this] {
            return stop_ || next_to_hash_ < front_sequence_ + items_.size();
        };
        if (!has_work()) {
            const auto all_free = [this] {
                return !buffers_.empty() && free_.size() == buffers_.size();
            };
            if (all_free()) {
                // Idle with buffers kept: let them go unless work comes back soon.
                if (!work_cv_.wait_for(lock, kIdleRelease, has_work) && all_free()) {
                    free_.clear();
                    buffers_.clear();
                }
            } else {
                work_cv_.wait(lock, has_work);
            }
            continue;
        }
        if (stop_) return;
        const uint64_t sequence = next_to_hash_++;
        Item item = items_[sequence - front_sequence_];
        lock.unlock();
        if (item.request->error == kErrSuccess && item.request->length > 0) {
            PieceHashUpdate(item.request->hash, item.buffer->data(),
                            static_cast<size_t>(item.request->length));
        }
        lock.lock();
        // Items before this one may have left meanwhile: find it again by its number.
        items_[sequence - front_sequence_].done = true;
        free_.push_back(item.buffer);
        buffer_cv_.notify_one();
        DeliverReady();
    }
}

void HashPool::DeliverReady() {
    while (!items_.empty() && items_.front().done) {
        DiskRequest* request = items_.front().request;
        items_.pop_front();
        ++front_sequence_;
        deliver_(*request);
    }
}

std::vector<DiskRequest*> HashPool::TakeUndelivered() {
    std::lock_guard lock(mutex_);
    std::vector<DiskRequest*> left;
    for (Item& item : items_) {
        // A buffer still out with a request that was never hashed comes back here.
        if (!item.done) free_.push_back(item.buffer);
        left.push_back(item.request);
    }
    front_sequence_ += items_.size();
    next_to_hash_ = front_sequence_;
    items_.clear();
    return left;
}

size_t HashPool::buffers_held() const {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

}  // namespace kv
