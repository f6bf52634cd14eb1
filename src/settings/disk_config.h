// DiskConfig: the disk thread's configuration record, the rows of the disk settings table
// (field = key with '.' turned into '_').
//
// Threads: written by the user-interface thread (SettingsLoad, the Advanced page); read by the
// disk thread without a lock, hence relaxed atomics.
#pragma once

#include <cstdint>

#include "os/relaxed_atomic.h"

namespace kv {

struct DiskConfig {
    // The initial values are the table's defaults, so a record made for a test or a tool
    // behaves like a freshly loaded one.
    RelaxedAtomic<uint8_t> diskio_sparse_files{0};         // create files sparse
    RelaxedAtomic<int32_t> diskio_delay{500};              // batching delay, milliseconds
    RelaxedAtomic<int32_t> diskio_write_queue_size{1000};  // queued write data limit, KiB
    RelaxedAtomic<uint8_t> diskio_use_partfile{1};  // skipped files' pieces go to the part file
};

// The record the disk thread reads.
extern DiskConfig g_disk_config;

}  // namespace kv
