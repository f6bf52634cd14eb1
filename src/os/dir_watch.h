// A change notification on one folder (inotify): files that arrive complete in it, whether
// written and closed there or moved in, and new entries. Subfolders are not watched.
//
// Threads: one owner. Nothing blocks: the owner polls TakeChanges() from its own loop, or
// waits on fd() with its poller.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "os/error_code.h"

namespace kv {

struct DirChanges {
    bool changed = false;  // an event whose name the filter accepted (or events were lost)
    bool lost = false;     // the folder went away or was moved: the watch no longer works
};

class DirWatch {
  public:
    DirWatch() = default;
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // Starts watching `folder`, ending any earlier watch.
    [[nodiscard]] ErrorCode Open(const std::string& folder);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads every pending event. `accept` picks the names that count as a change (so a
    // program's own renames to other names do not wake it); a queue overflow counts as one.
    DirChanges TakeChanges(const std::function<bool(std::string_view name)>& accept);

  private:
    int fd_ = -1;
};

}  // namespace kv
