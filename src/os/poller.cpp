/*
 * Wraps one epoll instance: the constructor creates it, Add registers a descriptor with a caller's
 * token, and Wait copies fired events and tokens into the caller's span.
 */
#include "os/poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kv {

// The kPoll bits equal epoll's, so event masks pass through Add and Wait untranslated.
static_assert(kPollIn == EPOLLIN && kPollOut == EPOLLOUT && kPollErr == EPOLLERR &&
              kPollHup == EPOLLHUP && kPollRdHup == EPOLLRDHUP);

Poller::Poller() {
    fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd_ < 0) error_ = ErrorFromErrno(errno);
}

Poller::~Poller() {
    if (fd_ >= 0) ::close(fd_);
}

ErrorCode Poller::Add(int fd, uint32_t events, uint64_t token) {
    epoll_event ev{};
    // Edge-triggered: an event fires on a change of readiness, so the caller must read or write
    // until the descriptor would block.
    ev.events = events | EPOLLET;
    ev.data.u64 = token;
    if (::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return ErrorFromErrno(errno);
    return kErrSuccess;
}

void Poller::Remove(int fd) {
    ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

int Poller::Wait(std::span<PollEvent> out, int timeout_ms) {
    std::array<epoll_event, 256> raw;
    // One call returns at most 256 events; a span of 1000 still gets at most 256.
    int max = static_cast<int>(std::min(out.size(), raw.size()));
    int n = ::epoll_wait(fd_, raw.data(), max, timeout_ms);
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i) {
        out[i].events = raw[i].events;
        out[i].token = raw[i].data.u64;
    }
    return n;
}

}  // namespace kv
