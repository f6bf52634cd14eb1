// The way finished disk requests travel back to the network thread.
//
// A singly linked list with one atomic head word. Pushes and takes are single atomic
// operations on that word, and a take always takes the whole list, so neither side ever
// waits for the other and no entry is lost. Requests come out most recently pushed first.
//
// The list also owns an eventfd that is signalled when requests land on an empty list; the
// network thread registers it (edge-triggered) in its epoll set so completions need not wait
// for the next time-out, and drains it when the poller reports it. A push that finds the list
// non-empty need not signal: the taker has not taken it yet, so it takes the new requests
// with the rest. Take() itself makes no system call, and the disk thread pushes a run of
// requests at once, so a busy transfer costs few signals.
//
// Beside it runs a second list for requests that must come out in the order they went in (the
// hash pool's pieces): the same single-word pushes, and a take that turns it round. Both lists
// share the eventfd, and a consumer always takes both, so the rule above holds for each.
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

    // Disk thread: one request, or a run linked through `next` from first to last.
    void Push(DiskRequest* request) { Push(request, request); }
    void Push(DiskRequest* first, DiskRequest* last);
    // Network thread: the whole list (linked through `next`), or null.
    DiskRequest* Take();
    // Pusher: one request onto the in-order list. Consumer: that list, oldest first, or null.
    void PushInOrder(DiskRequest* request);
    DiskRequest* TakeInOrder();
    bool Empty() const {
        return head_.load(std::memory_order_acquire) == nullptr &&
               in_order_head_.load(std::memory_order_acquire) == nullptr;
    }

    // Signalled when completions arrive on an empty list; the consumer drains it. -1 if the
    // system refused an eventfd (the consumer then simply polls).
    int event_fd() const { return event_fd_; }

  private:
    static bool PushOnto(std::atomic<DiskRequest*>& head, DiskRequest* first, DiskRequest* last);
    void Signal();

    std::atomic<DiskRequest*> head_{nullptr};
    std::atomic<DiskRequest*> in_order_head_{nullptr};  // newest first, like head_
    int event_fd_ = -1;
};

}  // namespace kv
