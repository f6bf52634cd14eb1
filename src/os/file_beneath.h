// Files below a folder: opening, sizing, creating folders and deleting, where nothing in the
// relative path can reach outside that folder.
//
// The storage names files with text from a torrent. Cleaning that text keeps "..", absolute
// paths and the like out, and these calls hold the line on their own as well: `relative`
// must be '/'-separated components, none "", "." or ".." and no leading '/', else the call
// fails with kErrInvalidName; and resolution stays below `base`, so a symbolic link met on
// the way that leads out fails the call with kErrAccessDenied. `base` itself is the user's
// folder (it may be reached through links); empty means the current directory.
//
// Resolution uses openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS. Without that call
// (older kernels), and for a relative path too long for one call, it walks the path one
// component at a time relative to each folder's descriptor and follows no link at all. The
// whole path may be longer than PATH_MAX either way.
//
// Every function is re-entrant and returns the program's error codes (os/error_code.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/error_code.h"
#include "os/file.h"

namespace kv {

// Opens base/relative in one of the FileMode modes. A missing file reads as
// kErrFileNotFound, a missing folder on the way as kErrPathNotFound.
FileHandle FileOpenBeneath(const std::string& base, std::string_view relative, FileMode mode,
                           ErrorCode* error = nullptr);

// Creates `base` (and its parents) when missing, then each folder of `relative_dir` below it,
// one component at a time and never through a link. An empty relative_dir creates only base.
[[nodiscard]] ErrorCode CreateDirectoriesBeneath(const std::string& base,
                                                 std::string_view relative_dir);

// The size of base/relative (a folder gives its own size), or nullopt.
std::optional<uint64_t> PathSizeBeneath(const std::string& base, std::string_view relative);

// Deletes the file base/relative (a link there is removed itself, never what it points at).
[[nodiscard]] ErrorCode DeleteFileBeneath(const std::string& base, std::string_view relative);

// Removes the empty folder base/relative; one that still holds something fails with
// kErrDirNotEmpty.
[[nodiscard]] ErrorCode RemoveDirectoryBeneath(const std::string& base, std::string_view relative);

// For tests: resolve as on a kernel without openat2 (the component walk).
void FileBeneathWalkOnly(bool walk_only);

}  // namespace kv
