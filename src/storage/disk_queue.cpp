/*
 * Holds disk requests under one mutex until the disk thread takes them. Submit, Tick and
 * RequestFlush only set the flush flag. TakeBatch acts on that flag: it hands over the buffered
 * writes ahead of the other requests, then clears it. OrderBatch arranges a taken batch, and
 * NextDiskWriteRate derives the write rate from a finished one.
 */
#include "storage/disk_queue.h"

#include <algorithm>
#include <functional>

namespace kv {

DiskQueue::SubmitResult DiskQueue::Submit(DiskRequest* request, int32_t write_queue_kib,
                                          bool disk_busy) {
    std::lock_guard lock(mutex_);
    if (request->kind == DiskRequestKind::Write) {
        idle_countdown_ = kIdleCountdown;
        // The age countdown starts only when a write enters an empty queue, so later writes, which
        // keep resetting the idle countdown, cannot postpone it.
        if (queued_write_bytes_ == 0) age_countdown_ = kAgeCountdown;
        write_queue_.push_back(request);
        queued_write_bytes_ += static_cast<uint64_t>(std::max(request->length, 0));
        // With 1000 KiB the limit is 1,024,000 bytes, and overload needs 2 x 1,048,576 = 2,097,152
        // bytes, since the 1 MiB floor is larger.
        const uint64_t limit = static_cast<uint64_t>(std::max(write_queue_kib, 0)) * 1024;
        if (queued_write_bytes_ < limit && !request->flush_writes) return SubmitResult::kBuffered;
        flush_ = true;
        // Writes pile up faster than the disk absorbs them: twice the flush threshold (at
        // least 2 MiB) is waiting while a batch is still running.
        if (disk_busy && queued_write_bytes_ >= 2 * std::max<uint64_t>(limit, 1048576)) {
            return SubmitResult::kWakeOverloaded;
        }
        return SubmitResult::kWake;
    }
    // Buffered writes must reach the files before the files move or close for good.
    if (request->kind == DiskRequestKind::Move ||
        (request->kind == DiskRequestKind::Close && request->length == kCloseAllAfterWrites)) {
        flush_ = true;
    }
    other_queue_.push_back(request);
    return SubmitResult::kWake;
}

bool DiskQueue::Tick(bool force) {
    std::lock_guard lock(mutex_);
    // With no writes queued the countdowns stay frozen; the idle one fires on the sixth tick after
    // the last write, when it drops below zero.
    if (write_queue_.empty()) return false;
    --idle_countdown_;
    --age_countdown_;
    if (idle_countdown_ < 0 || age_countdown_ < 0 || force) {
        flush_ = true;
        return true;
    }
    return false;
}

void DiskQueue::RequestFlush() {
    std::lock_guard lock(mutex_);
    if (!write_queue_.empty()) flush_ = true;
}

std::vector<DiskRequest*> DiskQueue::TakeBatch() {
    std::lock_guard lock(mutex_);
    std::vector<DiskRequest*> batch;
    if (flush_ && !write_queue_.empty()) {
        batch.swap(write_queue_);
        batch.insert(batch.end(), other_queue_.begin(), other_queue_.end());
        other_queue_.clear();
        queued_write_bytes_ = 0;
    } else {
        batch.swap(other_queue_);
    }
    // Cleared on both paths, so a flush requested while the write queue was empty is dropped.
    flush_ = false;
    return batch;
}

std::vector<DiskRequest*> DiskQueue::TakeEverything() {
    std::lock_guard lock(mutex_);
    std::vector<DiskRequest*> all;
    all.swap(write_queue_);
    all.insert(all.end(), other_queue_.begin(), other_queue_.end());
    other_queue_.clear();
    queued_write_bytes_ = 0;
    flush_ = false;
    return all;
}

uint64_t DiskQueue::queued_write_bytes() const {
    std::lock_guard lock(mutex_);
    return queued_write_bytes_;
}

bool DiskQueue::flush_pending() const {
    std::lock_guard lock(mutex_);
    return flush_;
}

void OrderBatch(std::vector<DiskRequest*>& batch) {
    auto ranges_end = std::stable_partition(
        batch.begin(), batch.end(), [](const DiskRequest* r) { return IsByteRangeKind(r->kind); });
    // Storages are ordered by address, which only serves to keep each storage's requests together.
    std::stable_sort(batch.begin(), ranges_end, [](const DiskRequest* a, const DiskRequest* b) {
        if (a->storage != b->storage)
            return std::less<const FileStorage*>()(a->storage, b->storage);
        return a->offset < b->offset;
    });
}

uint32_t NextDiskWriteRate(uint32_t current, uint64_t bytes_written, uint32_t elapsed_ms) {
    if (bytes_written == 0 || elapsed_ms < 2000) return current;
    // Adding half the divisor rounds; 10,000,000 bytes in 4000 ms gives 2,000,000 bytes/s, 80 % of
    // the 2,500,000 achieved.
    const uint64_t rate = (bytes_written * 800 + elapsed_ms / 2) / elapsed_ms;
    return static_cast<uint32_t>(std::clamp<uint64_t>(rate, 20000, UINT32_MAX));
}

}  // namespace kv
