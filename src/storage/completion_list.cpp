#include "storage/completion_list.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kv {

CompletionList::CompletionList() : event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CompletionList::~CompletionList() {
    if (event_fd_ >= 0) ::close(event_fd_);
}

void CompletionList::Push(DiskRequest* first, DiskRequest* last) {
    DiskRequest* head = head_.load(std::memory_order_relaxed);
    do {
        last->next = head;
    } while (!head_.compare_exchange_weak(head, first, std::memory_order_release,
                                          std::memory_order_relaxed));
    if (head == nullptr && event_fd_ >= 0) {
        const uint64_t one = 1;
        ssize_t n = ::write(event_fd_, &one, sizeof one);
        (void)n;  // only fails when the counter is saturated, which still reads as readable
    }
}

DiskRequest* CompletionList::Take() {
    if (head_.load(std::memory_order_acquire) == nullptr) return nullptr;
    return head_.exchange(nullptr, std::memory_order_acquire);
}

}  // namespace kv
