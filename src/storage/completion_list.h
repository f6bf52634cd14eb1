// The way finished disk requests travel back to the network thread.
//
// A singly linked list with one atomic head word. Only the disk thread pushes; only the
// network thread takes, and it always takes the whole list, so neither side ever waits for
// the other and no entry is lost. Requests come out most recently finished first.
//
// The list also owns an eventfd that becomes readable when a request lands on an empty list;
// the network thread registers it in its epoll set so completions need not wait for the next
// time-out. Take() clears the eventfd before it takes the list, so a push that finds the list
// non-empty need not signal again.
#pragma once

#include <atomic>

#include "storage/disk_request.h"

namespace kv {

class CompletionList {
  public:
    CompletionList();
    ~CompletionList();
    CompletionList(const CompletionList&) = delete;
    CompletionList& operator=(const CompletionList&) = delete;

    // Disk thread.
    void Push(DiskRequest* request);
    // Network thread: the whole list (linked through `next`), or null.
    DiskRequest* Take();
    bool Empty() const { return head_.load(std::memory_order_acquire) == nullptr; }

    // Readable while completions may be waiting; -1 if the system refused an eventfd (the
    // consumer then simply polls).
    int event_fd() const { return event_fd_; }

  private:
    std::atomic<DiskRequest*> head_{nullptr};
    int event_fd_ = -1;
};

}  // namespace kv
