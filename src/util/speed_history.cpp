/*
 * Passes rate pairs from the network thread to the user-interface thread through the queue, then
 * into two 120-entry rings in which oldest_ is both the next slot to overwrite and sample 0 of the
 * reader's view.
 */
#include "util/speed_history.h"

namespace kv {

void SpeedHistory::Push(uint32_t upload_rate, uint32_t download_rate) {
    uint32_t w = write_index_.load(std::memory_order_relaxed);
    queue_[w].upload.store(upload_rate, std::memory_order_relaxed);
    queue_[w].download.store(download_rate, std::memory_order_relaxed);
    // The release store publishes the index only after both slot values are stored, so a Drain
    // that acquires it reads this pair's rates, not older ones.
    write_index_.store((w + 1) % kQueueSlots, std::memory_order_release);
}

void SpeedHistory::Drain() {
    uint32_t end = write_index_.load(std::memory_order_acquire);
    uint32_t r = read_index_.load(std::memory_order_relaxed);
    while (r != end) {
        // The newest sample replaces the oldest, which becomes the newest position.
        upload_[static_cast<size_t>(oldest_)] = queue_[r].upload.load(std::memory_order_relaxed);
        download_[static_cast<size_t>(oldest_)] =
            queue_[r].download.load(std::memory_order_relaxed);
        oldest_ = (oldest_ + 1) % kSamples;
        r = (r + 1) % kQueueSlots;
    }
    read_index_.store(r, std::memory_order_release);
}

SpeedHistory& GlobalSpeedHistory() {
    static SpeedHistory history;
    return history;
}

}  // namespace kv
