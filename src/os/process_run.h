// Running a helper program of the desktop (such as update-desktop-database) and waiting a
// bounded time for it.
//
// The program is found on $PATH and started directly with its argument vector, never through a
// shell, so no argument is ever parsed as a command. Its standard streams are /dev/null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

enum class ProcessRunResult {
    kSucceeded,  // exited with status 0
    kFailed,     // exited otherwise, or killed by a signal
    kNotFound,   // could not be started (missing from $PATH, not executable, ...)
    kTimedOut,   // still running after the time-out; it was killed and reaped
};

// Blocks the calling thread for at most about timeout_ms.
ProcessRunResult ProcessRun(const std::vector<std::string>& argv, uint32_t timeout_ms);

}  // namespace kv
