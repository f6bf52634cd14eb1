#include "storage/storage_path.h"

#include "os/file.h"
#include "os/file_ops.h"

namespace kv {

ErrorCode CreateParentDirectories(const std::string& file_path) {
    auto slash = file_path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return kErrSuccess;
    ErrorCode code = CreateDirectories(file_path.substr(0, slash));
    // A file where the folder must be: the same "not a directory" that opening through it gives.
    return code == kErrAlreadyExists ? kErrPathNotFound : code;
}

void RemoveEmptiedDirectories(const std::string& file_path, const std::string& stop_at,
                              bool keep_top) {
    // "/data/Show/" and "/data/Show" name the same top directory.
    size_t top_end = stop_at.size();
    if (top_end > 1 && stop_at.back() == '/') --top_end;
    std::string dir = file_path;
    for (;;) {
        auto slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash < top_end || slash == 0) return;
        if (keep_top && slash == top_end) return;
        dir.resize(slash);
        // A directory that is already gone does not stop the walk; one that still holds
        // something does, and so does every directory above it.
        ErrorCode code = RemoveDirectory(dir);
        if (code == kErrDirNotEmpty || code == kErrAlreadyExists) return;
    }
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace kv
