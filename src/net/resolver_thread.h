// ResolverThread: blocking name look-ups, one at a time, on a thread of their own.
//
// The network thread queues forward look-ups (host name -> IPv4 addresses) for outgoing
// connections and reverse look-ups (address -> host name) for the peers list. Answers wait
// in an answered list until the network thread calls Deliver() once per pass, so every
// completion runs on the network thread with EngineLock held (a forward look-up that the
// cache answers completes at once, on the caller's thread). A newer forward request is
// answered before older ones; reverse requests queue behind.
//
// Forward answers are cached by exact name for six hours (engine time), at most 256 names
// (the oldest go first). Each cached name remembers which of its addresses failed a
// connection, so a retry picks another one; when all have failed, the marks are cleared.
//
// Addresses are IPv4 in host byte order. Locking: one re-entrant resolver lock guards the
// queue, the request in progress, the answered list and the cache; the blocking system
// calls run without it. Deliver() calls completions with the lock held, so a completion may
// start or cancel look-ups.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/auto_reset_event.h"
#include "os/error_code.h"

namespace kv {

class EventFd;

// The answer of one look-up: forward success gives error 0, the name asked and the chosen
// address; reverse success gives error 0 and the host name; failure gives the error.
using LookupCompletion = void (*)(void* user, uintptr_t extra, ErrorCode error,
                                  const std::string& name, uint32_t address);

struct LookupRequest {
    void* user = nullptr;                   // what the answer is for (a socket, a peer record)
    uintptr_t extra = 0;                    // passed back unchanged (the port, for sockets)
    LookupCompletion completion = nullptr;  // null = cancelled
    bool reverse = false;
    std::string name;      // forward: the name asked; reverse: the answer
    uint32_t address = 0;  // reverse: the address to look up
    ErrorCode error = kErrSuccess;
    uint32_t result = 0;          // forward: the chosen address
    std::vector<uint32_t> found;  // forward: the answer's addresses (at most 8)
};

struct HostCacheEntry {
    static constexpr int kMaxAddresses = 8;

    int64_t created = 0;   // engine time of the answer
    std::string name;      // exact, case-sensitive
    uint8_t bad_mask = 0;  // bit i: address i failed a connection attempt
    uint8_t count = 0;     // 1 ... 8
    std::array<uint32_t, kMaxAddresses> addresses{};
};

// Picks one address of a cache entry: among those not marked bad (all of them after
// clearing the marks when every one is bad), the only one, or candidate next_random() %
// count.
uint32_t ChooseAddress(HostCacheEntry& entry, uint32_t (*next_random)());

// A host name as it may be shown to a person: control characters become '?'. Names from
// reverse look-ups come from whoever runs the address's DNS zone.
std::string HostNameForDisplay(std::string_view name);

class ResolverThread {
  public:
    // The blocking look-ups; tests put their own in place of the system's.
    struct Backend {
        std::function<ErrorCode(const std::string& name, std::vector<uint32_t>* addresses)> forward;
        std::function<ErrorCode(uint32_t address, std::string* name)> reverse;
    };
    static Backend SystemBackend();

    static constexpr int64_t kCacheSeconds = 21600;
    static constexpr size_t kMaxCacheEntries = 256;

    explicit ResolverThread(Backend backend = SystemBackend());
    ~ResolverThread();
    ResolverThread(const ResolverThread&) = delete;
    ResolverThread& operator=(const ResolverThread&) = delete;

    // Starts the thread; `wake` (optional) is signalled whenever an answer is ready.
    void Start(EventFd* wake = nullptr);
    // Ends the thread after the look-up in progress and joins it (tests, teardown).
    void Stop();

    // Forward look-up. A cache hit calls the completion at once on this thread.
    void LookUp(std::string_view name, void* user, uintptr_t extra, LookupCompletion completion);
    // Reverse look-up of an address.
    void LookUpReverse(uint32_t address, void* user, uintptr_t extra, LookupCompletion completion);
    // Drops every queued, running and undelivered request for `user`: its completion is
    // never called.
    void Cancel(void* user);
    // Marks the address good or bad in every cache entry that holds it.
    void MarkAddress(uint32_t address, bool good);
    // Network thread, once per pass: calls the completions of the answered requests.
    void Deliver();

    size_t cache_size();

  private:
    void Run();
    // Searches the cache, dropping expired entries on the way. Lock held.
    HostCacheEntry* FindCached(const std::string& name);

    Backend backend_;
    std::recursive_mutex lock_;
    std::deque<std::unique_ptr<LookupRequest>> queue_;
    LookupRequest* in_progress_ = nullptr;
    std::vector<std::unique_ptr<LookupRequest>> answered_;
    std::vector<std::unique_ptr<LookupRequest>> delivering_;  // the batch Deliver() runs
    std::list<HostCacheEntry> cache_;                         // newest first
    AutoResetEvent event_;
    EventFd* wake_ = nullptr;
    std::thread thread_;
    bool stop_ = false;  // under lock_
};

}  // namespace kv
