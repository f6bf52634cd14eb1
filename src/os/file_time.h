// A file's last-modification time, for callers that reload a file only when it changed.
//
// The time is compared for equality only, never ordered: a file copied back with an older
// time, or a clock that was set back, still counts as changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

struct FileTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// The modification time of whatever the path names, or nullopt when nothing is there (or
// it cannot be looked at). Needs no read access to the file itself.
std::optional<FileTime> FileModifiedTime(const std::string& path);

}  // namespace kv
