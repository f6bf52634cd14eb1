#include "os/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kv {

EventFd::EventFd() {
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

EventFd::~EventFd() {
    if (fd_ >= 0) ::close(fd_);
}

void EventFd::Signal() {
    uint64_t one = 1;
    // A full counter (2^64 - 2 pending signals) still reads as signalled, so EAGAIN is fine.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool EventFd::Drain() {
    return DrainEventFd(fd_);
}

bool DrainEventFd(int fd) {
    uint64_t count = 0;
    ssize_t n;
    do {
        n = ::read(fd, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof count) && count != 0;
}

}  // namespace kv
