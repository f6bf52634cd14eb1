// Replacing the running program with a verified update, and the updater process that does it.
//
// The old program writes the new one to a file "kvtXXXXXX" in the settings directory and starts
// it as "<file> /AUTOUPDATE <old path> <old pid>". That process holds a lock on
// "$XDG_RUNTIME_DIR/Kavolin Updater.lock" (the old one waits to see it held), writes
// "<old path>.new" and renames it over the old path (which works while the old program still
// runs), waits for the old process to end, starts the new program at the old path and removes
// its own file. No shell and no script take part.
//
// Self-replacement is refused where it cannot or must not happen: a folder the program may
// not write, or an executable that belongs to a Debian package (dpkg-query finds it), which
// the package manager updates.
#pragma once

#include <string>

namespace kv {

// "" when the program at `executable` may replace itself, else the message that says why not.
std::string UpdateReplaceProblem(const std::string& executable);

// The updater's lock file.
std::string UpdateLockPath();

// Writes `data` to a new executable file in `folder` and starts it as the updater for
// `old_executable`; true once the updater holds its lock (within about 5 seconds). On false
// the file is gone again.
bool UpdateStart(const std::string& data, const std::string& folder,
                 const std::string& old_executable);

// The whole run of "/AUTOUPDATE <old path> <old pid>". Returns the process's exit code.
int UpdateInstall(const std::string& old_executable, int old_pid);

}  // namespace kv
