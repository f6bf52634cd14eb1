#include "storage/completion_list.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kv {

CompletionList::CompletionList() : event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CompletionList::~CompletionList() {
    if (event_fd_ >= 0) ::close(event_fd_);
}

void CompletionList::Push(DiskRequest* request) {
    // Taking the list privately and storing it back with the request in front keeps the one
    // pusher from racing the taker: a Take() in between simply finds the list empty.
    DiskRequest* taken = head_.exchange(nullptr, std::memory_order_acq_rel);
    request->next = taken;
    head_.store(request, std::memory_order_release);
    if (taken == nullptr && event_fd_ >= 0) {
        const uint64_t one = 1;
        ssize_t n = ::write(event_fd_, &one, sizeof one);
        (void)n;  // only fails when the counter is saturated, which still reads as readable
    }
}

DiskRequest* CompletionList::Take() {
    if (event_fd_ >= 0) {
        uint64_t count = 0;
        ssize_t n = ::read(event_fd_, &count, sizeof count);
        (void)n;  // EAGAIN: nothing was signalled
    }
    if (head_.load(std::memory_order_acquire) == nullptr) return nullptr;
    return head_.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace kv
