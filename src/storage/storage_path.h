// Path helpers of the storage code: creating the directories a new file needs, and removing
// the directories a deletion emptied.
#pragma once

#include <string>
#include <string_view>

#include "os/error_code.h"

namespace kv {

// Creates every missing directory above the file at `file_path`. Fails with the cause: a
// file in the way is kErrPathNotFound ("not a directory"), a read-only or foreign folder
// kErrWriteProtect or kErrAccessDenied.
[[nodiscard]] ErrorCode CreateParentDirectories(const std::string& file_path);

// After the file base/relative_file was deleted or moved away: removes its folder and each
// folder above it while they end up empty, up to and including `base` unless keep_base (a
// folder that is the user's own, not the torrent's). Stops at the first folder that still
// holds something.
void RemoveEmptiedDirectories(const std::string& base, std::string_view relative_file,
                              bool keep_base = false);

// Byte-wise ASCII comparison without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kv
