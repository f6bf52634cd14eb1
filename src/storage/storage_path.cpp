#include "storage/storage_path.h"

#include "os/file.h"
#include "os/file_beneath.h"
#include "os/file_ops.h"

namespace kv {

ErrorCode CreateParentDirectories(const std::string& file_path) {
    auto slash = file_path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return kErrSuccess;
    ErrorCode code = CreateDirectories(file_path.substr(0, slash));
    // A file where the folder must be: the same "not a directory" that opening through it gives.
    return code == kErrAlreadyExists ? kErrPathNotFound : code;
}

void RemoveEmptiedDirectories(const std::string& base, std::string_view relative_file,
                              bool keep_base) {
    // Each folder of the file's path, deepest first, and then the base itself; all found
    // below the base, so a link inside the torrent's folder cannot lead the removal out.
    std::string_view folder = relative_file;
    for (;;) {
        const size_t slash = folder.find_last_of('/');
        folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
        if (folder.empty() && keep_base) return;
        // A folder that is already gone does not stop the walk; one that still holds
        // something does, and so does every folder above it.
        const ErrorCode code =
            folder.empty() ? RemoveDirectory(base) : RemoveDirectoryBeneath(base, folder);
        if (code == kErrDirNotEmpty || code == kErrAlreadyExists || folder.empty()) return;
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
