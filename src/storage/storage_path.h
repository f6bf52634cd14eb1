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

// After a file at `file_path` was deleted or moved away: removes its directory and each
// directory above it while they end up empty, never going above `stop_at` (which is removed
// too when it ends up empty, unless keep_top). Stops at the first directory that still holds
// something.
void RemoveEmptiedDirectories(const std::string& file_path, const std::string& stop_at,
                              bool keep_top = false);

// Byte-wise ASCII comparison without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kv
