// One entry of a torrent's file table.
//
// Threads: offset, size and path are fixed once the table is built (a single file's path
// changes only under EngineLock after a move). The handle belongs to the disk thread alone.
// priority is set by the engine between requests and in_part_file by the disk thread's part
// file sync; both are read by the other side without a lock, so they are atomics, and so is
// writable, which the engine reads to find completed files whose write handle is still open.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "os/file.h"

namespace kv {

struct TorrentFile {
    static constexpr uint8_t kDefaultPriority = 8;

    uint64_t offset = 0;  // position of the file's first byte in the torrent's byte stream
    uint64_t size = 0;    // length in bytes; zero is allowed
    std::string path;     // relative to the base directory, components joined by '/'
    FileHandle handle;    // open lazily by the disk thread
    std::atomic<bool> writable{false};                // the handle was opened for writing
    std::atomic<uint8_t> priority{kDefaultPriority};  // 0 = skip the file
    std::atomic<bool> in_part_file{false};            // bytes live in the part file

    TorrentFile() = default;
    TorrentFile(uint64_t offset_in, uint64_t size_in, std::string path_in)
        : offset(offset_in), size(size_in), path(std::move(path_in)) {}
    // Entries move only while the table is being built, before any other thread sees them.
    TorrentFile(TorrentFile&& other) noexcept
        : offset(other.offset),
          size(other.size),
          path(std::move(other.path)),
          handle(std::move(other.handle)),
          writable(other.writable.load(std::memory_order_relaxed)),
          priority(other.priority.load(std::memory_order_relaxed)),
          in_part_file(other.in_part_file.load(std::memory_order_relaxed)) {}
    TorrentFile& operator=(TorrentFile&&) = delete;
    TorrentFile(const TorrentFile&) = delete;
    TorrentFile& operator=(const TorrentFile&) = delete;

    uint64_t end() const { return offset + size; }
    bool IsWanted() const { return priority.load(std::memory_order_relaxed) != 0; }
};

}  // namespace kv
