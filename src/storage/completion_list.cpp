#include "storage/completion_list.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kv {

// Non-blocking, so Signal never stalls the disk thread. If eventfd fails, the value is -1 and
// Signal does nothing.
CompletionList::CompletionList() : event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CompletionList::~CompletionList() {
    if (event_fd_ >= 0) ::close(event_fd_);
}

bool CompletionList::PushOnto(std::atomic<DiskRequest*>& head, DiskRequest* first,
                              DiskRequest* last) {
    DiskRequest* old = head.load(std::memory_order_relaxed);
    // A failed compare-exchange reloads old, so last->next is relinked on every retry. The release
    // order publishes the requests' contents to the taker's acquire.
    do {
        last->next = old;
    } while (!head.compare_exchange_weak(old, first, std::memory_order_release,
                                         std::memory_order_relaxed));
    // True only when the list was empty, the one case where the consumer may need waking.
    return old == nullptr;
}

void CompletionList::Signal() {
    if (event_fd_ < 0) return;
    const uint64_t one = 1;
    ssize_t n = ::write(event_fd_, &one, sizeof one);
    (void)n;  // only fails when the counter is saturated, which still reads as readable
}

void CompletionList::Push(DiskRequest* first, DiskRequest* last) {
    if (PushOnto(head_, first, last)) Signal();
}

void CompletionList::PushInOrder(DiskRequest* request) {
    if (PushOnto(in_order_head_, request, request)) Signal();
}

DiskRequest* CompletionList::Take() {
    // The plain load skips the read-modify-write exchange when the list is empty.
    if (head_.load(std::memory_order_acquire) == nullptr) return nullptr;
    return head_.exchange(nullptr, std::memory_order_acquire);
}

DiskRequest* CompletionList::TakeInOrder() {
    if (in_order_head_.load(std::memory_order_acquire) == nullptr) return nullptr;
    DiskRequest* newest = in_order_head_.exchange(nullptr, std::memory_order_acquire);
    DiskRequest* oldest = nullptr;
    // Reverses the newest-first chain: requests pushed A, B, C sit as C, B, A and come out as A,
    // B, C.
    while (newest != nullptr) {
        DiskRequest* next = newest->next;
        newest->next = oldest;
        oldest = newest;
        newest = next;
    }
    return oldest;
}

}  // namespace kv
