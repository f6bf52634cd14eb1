/*
 * Reads the modification time of whatever a path names via stat, following links, to nanoseconds.
 */
#include "os/file_time.h"

#include <sys/stat.h>

namespace kv {

std::optional<FileTime> FileModifiedTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace kv
