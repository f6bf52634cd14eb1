// The diskio.* settings as the disk thread and the storage code read them.
//
// The settings code owns the stored values and copies them in here when they are applied;
// the disk thread and the engine read them at any time without a lock, hence the atomics
// (relaxed ordering is enough: every value stands on its own).
#pragma once

#include <atomic>
#include <cstdint>

namespace kv {

struct DiskConfig {
    // diskio.write_queue_size: queued write data in KiB (x 1024 bytes) that makes the disk
    // thread flush at once.
    std::atomic<int32_t> write_queue_size{1000};
    // diskio.delay: the least milliseconds between the starts of two batches.
    std::atomic<int32_t> delay{500};
    // diskio.flush_files: every 60th engine second, close the file handles of running
    // torrents (the engine tick reads it).
    std::atomic<bool> flush_files{false};
    // diskio.sparse_files: size new files without reserving their blocks.
    std::atomic<bool> sparse_files{false};
    // diskio.use_partfile: keep the bytes of skipped files in the part file.
    std::atomic<bool> use_partfile{true};
};

}  // namespace kv
