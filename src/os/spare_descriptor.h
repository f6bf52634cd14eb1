// One descriptor held in reserve, for the moment the process has run out of them.
//
// A listening socket whose accept() fails with "too many open files" keeps the pending
// connection in its queue: a level-triggered wait reports the listener readable again and
// again, and the peer waits for an answer that never comes. Holding one descriptor back lets
// the listener release it, take the pending connection, close that at once and take the
// reserve again: the peer hears a clean refusal and the queue empties. The reserve is
// /dev/null opened for reading.
//
// Not thread-safe: one owner uses it.
#pragma once

namespace kv {

class SpareDescriptor {
  public:
    SpareDescriptor() = default;
    ~SpareDescriptor() { Release(); }
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Takes a descriptor into reserve unless one is held already; false when the system has
    // none to give.
    bool Take();
    // Gives the reserved descriptor back to the system; false when none was held.
    bool Release();
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace kv
