// A wake-up descriptor (eventfd): any thread signals it, a poller sees it become readable.
//
// The disk thread and the resolver use one each to cut the network thread's wait short.
// Signals add up until the owner drains the descriptor; draining resets it.
#pragma once

namespace kv {

class EventFd {
  public:
    EventFd();
    ~EventFd();
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    bool IsValid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Any thread.
    void Signal();
    // Clears the signalled state; true when it was signalled.
    bool Drain();

  private:
    int fd_ = -1;
};

// Drains any eventfd descriptor (one that the caller does not own as an EventFd).
bool DrainEventFd(int fd);

}  // namespace kv
