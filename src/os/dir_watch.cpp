/*
 * Keeps one nonblocking inotify descriptor on a folder. Open replaces any earlier watch and, on
 * failure, leaves no descriptor behind. TakeChanges drains every queued event and folds it into
 * the two DirChanges flags. Once the watch is lost it closes the descriptor, so IsOpen turns false
 * and the owner must call Open again.
 */
#include "os/dir_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv {

DirWatch::~DirWatch() {
    Close();
}

ErrorCode DirWatch::Open(const std::string& folder) {
    Close();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    // Close-after-write and moved-in say a file is complete; a create covers hard links and
    // files made by other means, which a scan then looks at (a half-written one waits).
    constexpr uint32_t kMask =
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(fd, folder.c_str(), kMask) < 0) {
        const ErrorCode error = ErrorFromErrno(errno);
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return kErrSuccess;
}

void DirWatch::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

DirChanges DirWatch::TakeChanges(const std::function<bool(std::string_view name)>& accept) {
    DirChanges changes;
    if (fd_ < 0) return changes;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // With a nonblocking descriptor an empty queue ends the read with EAGAIN, which stops the
        // draining.
        if (n <= 0) break;
        // Each record is an inotify_event header followed by event.len name bytes padded with
        // NULs; the walk stops when fewer bytes than a header remain.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += sizeof(inotify_event) + event.len;
            if (event.mask & IN_Q_OVERFLOW) changes.changed = true;
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                changes.lost = true;
            }
            if (event.len > 0 && !(event.mask & IN_ISDIR) &&
                accept(std::string_view(name, ::strnlen(name, event.len)))) {
                changes.changed = true;
            }
        }
    }
    if (changes.lost) Close();
    return changes;
}

}  // namespace kv
