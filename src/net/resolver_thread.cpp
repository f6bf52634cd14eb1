/*
 * Runs forward and reverse name look-ups one at a time on a worker thread and returns the results
 * through completions. LookUp answers from the cache or queues the request at the front;
 * LookUpReverse queues at the back, and both set the event Run waits on. Run calls the backend
 * without the lock. On its next round, under the lock, it files the finished request in answered_
 * and any new entry in the cache, then signals the wake descriptor. Deliver runs the completions
 * on the network thread, and Cancel nulls completions at every stage.
 */
#include "net/resolver_thread.h"

#include <algorithm>

#include "net/engine_clock.h"
#include "os/event_fd.h"
#include "os/resolve.h"
#include "util/random.h"

namespace kv {

uint32_t ChooseAddress(HostCacheEntry& entry, uint32_t (*next_random)()) {
    std::array<uint32_t, HostCacheEntry::kMaxAddresses> candidates;
    int n = 0;
    // The first pass skips addresses marked bad; only if none remains does the second pass clear
    // the marks and take them all. Example: count 3 with bad_mask 0b101 leaves only address 1.
    for (int pass = 0; pass < 2 && n == 0; ++pass) {
        if (pass == 1) entry.bad_mask = 0;
        for (int i = 0; i < entry.count; ++i) {
            if ((entry.bad_mask & (1u << i)) == 0) candidates[n++] = entry.addresses[i];
        }
    }
    if (n == 0) return 0;
    if (n == 1) return candidates[0];
    return candidates[next_random() % static_cast<uint32_t>(n)];
}

std::string HostNameForDisplay(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL become '?'; bytes 0x80 and above are kept, so UTF-8 names pass
        // through unchanged.
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

ResolverThread::Backend ResolverThread::SystemBackend() {
    Backend backend;
    backend.forward = [](const std::string& name, std::vector<uint32_t>* addresses) {
        return ResolveHostIPv4(name, HostCacheEntry::kMaxAddresses, addresses);
    };
    backend.reverse = [](uint32_t address, std::string* name) {
        return ResolveAddressName(address, name);
    };
    return backend;
}

ResolverThread::ResolverThread(Backend backend) : backend_(std::move(backend)) {}

ResolverThread::~ResolverThread() {
    Stop();
}

void ResolverThread::Start(EventFd* wake) {
    wake_ = wake;
    {
        std::lock_guard lock(lock_);
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

void ResolverThread::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(lock_);
        stop_ = true;
    }
    event_.Set();
    thread_.join();
}

void ResolverThread::LookUp(std::string_view name, void* user, uintptr_t extra,
                            LookupCompletion completion) {
    std::string key(name);
    uint32_t address = 0;
    bool hit = false;
    {
        std::lock_guard lock(lock_);
        if (HostCacheEntry* entry = FindCached(key)) {
            address = ChooseAddress(*entry, RandomNext);
            hit = true;
        } else {
            auto request = std::make_unique<LookupRequest>();
            request->user = user;
            request->extra = extra;
            request->completion = completion;
            request->name = std::move(key);
            queue_.push_front(std::move(request));
        }
    }
    if (hit) {
        // A hit runs the completion on the calling thread, after the lock is released, with the
        // name exactly as given.
        completion(user, extra, kErrSuccess, std::string(name), address);
        return;
    }
    event_.Set();
}

void ResolverThread::LookUpReverse(uint32_t address, void* user, uintptr_t extra,
                                   LookupCompletion completion) {
    auto request = std::make_unique<LookupRequest>();
    request->user = user;
    request->extra = extra;
    request->completion = completion;
    request->reverse = true;
    request->address = address;
    {
        std::lock_guard lock(lock_);
        queue_.push_back(std::move(request));
    }
    event_.Set();
}

void ResolverThread::Cancel(void* user) {
    std::lock_guard lock(lock_);
    // Nulling the completion instead of erasing leaves the containers and in_progress_ valid. Run
    // drops null requests as it dequeues them and Deliver skips them. A cancelled look-up in
    // progress still finishes and may still fill the cache.
    for (auto& r : queue_) {
        if (r->user == user) r->completion = nullptr;
    }
    for (auto& r : answered_) {
        if (r->user == user) r->completion = nullptr;
    }
    for (auto& r : delivering_) {
        if (r && r->user == user) r->completion = nullptr;
    }
    if (in_progress_ != nullptr && in_progress_->user == user) in_progress_->completion = nullptr;
}

void ResolverThread::MarkAddress(uint32_t address, bool good) {
    std::lock_guard lock(lock_);
    for (HostCacheEntry& entry : cache_) {
        for (int i = 0; i < entry.count; ++i) {
            if (entry.addresses[i] != address) continue;
            if (good) {
                entry.bad_mask &= static_cast<uint8_t>(~(1u << i));
            } else {
                entry.bad_mask |= static_cast<uint8_t>(1u << i);
            }
        }
    }
}

void ResolverThread::Deliver() {
    std::lock_guard lock(lock_);
    if (answered_.empty() || !delivering_.empty()) return;  // empty, or called from a completion
    // The swap leaves answered_ free for Run to refill. A completion that calls Deliver again
    // returns early because delivering_ is non-empty. Cancel from a completion still reaches later
    // requests of the batch.
    delivering_.swap(answered_);
    for (auto& request : delivering_) {
        LookupCompletion completion = request->completion;
        if (completion == nullptr) continue;
        request->completion = nullptr;
        uint32_t address = 0;
        if (!request->reverse && request->error == kErrSuccess) {
            // The pick uses the engine's random generator, so it happens here on the
            // network thread rather than on the resolver thread.
            HostCacheEntry answer;
            // The request's own addresses are copied into a fresh entry with no bad marks, so the
            // marks held in the cache play no part in this pick.
            answer.count = static_cast<uint8_t>(request->found.size());
            std::copy(request->found.begin(), request->found.end(), answer.addresses.begin());
            address = ChooseAddress(answer, RandomNext);
            request->result = address;
        }
        completion(request->user, request->extra, request->error, request->name, address);
    }
    delivering_.clear();
}

size_t ResolverThread::cache_size() {
    std::lock_guard lock(lock_);
    return cache_.size();
}

HostCacheEntry* ResolverThread::FindCached(const std::string& name) {
    int64_t now = EngineTimeNow();
    for (auto it = cache_.begin(); it != cache_.end();) {
        // Entries older than kCacheSeconds, measured in engine time, are erased during the search
        // itself.
        if (now - it->created > kCacheSeconds) {
            it = cache_.erase(it);
            continue;
        }
        if (it->name == name) return &*it;
        ++it;
    }
    return nullptr;
}

void ResolverThread::Run() {
    // These carry one round's result into the next round, where they are moved under the lock; the
    // blocking backend calls therefore run without it.
    std::unique_ptr<LookupRequest> finished;
    std::unique_ptr<HostCacheEntry> built;
    for (;;) {
        event_.Wait();
        for (;;) {
            std::unique_ptr<LookupRequest> request;
            bool answered = false;
            {
                std::lock_guard lock(lock_);
                if (finished) {
                    answered_.push_back(std::move(finished));
                    answered = true;
                }
                if (built) {
                    // New entries go in front, so the search meets the newest entry for a name
                    // first, and pop_back discards the oldest.
                    cache_.push_front(std::move(*built));
                    built.reset();
                    // The cache is otherwise trimmed only by searches; keep it bounded.
                    while (cache_.size() > kMaxCacheEntries)
                        cache_.pop_back();
                }
                // in_progress_ names the request only from its dequeue until the round that files
                // it, so Cancel can reach it while it is in no container.
                in_progress_ = nullptr;
                if (!stop_) {
                    while (!queue_.empty() && !request) {
                        request = std::move(queue_.front());
                        queue_.pop_front();
                        if (request->completion == nullptr) request.reset();  // cancelled
                    }
                    in_progress_ = request.get();
                }
            }
            // The signal is sent after the lock is released, once for each round that filed an
            // answer.
            if (answered && wake_ != nullptr) wake_->Signal();
            if (!request) break;

            if (request->reverse) {
                request->error = backend_.reverse(request->address, &request->name);
            } else {
                std::vector<uint32_t> addresses;
                request->error = backend_.forward(request->name, &addresses);
                // A successful call that returns no addresses counts as host not found, so each
                // cached entry holds 1 to 8 addresses.
                if (request->error == kErrSuccess && addresses.empty()) {
                    request->error = kErrHostNotFound;
                }
                if (request->error == kErrSuccess) {
                    if (addresses.size() > HostCacheEntry::kMaxAddresses) {
                        addresses.resize(HostCacheEntry::kMaxAddresses);
                    }
                    built = std::make_unique<HostCacheEntry>();
                    built->created = EngineTimeNow();
                    built->name = request->name;
                    built->count = static_cast<uint8_t>(addresses.size());
                    std::copy(addresses.begin(), addresses.end(), built->addresses.begin());
                    request->found = std::move(addresses);
                }
            }
            finished = std::move(request);
        }
        std::lock_guard lock(lock_);
        // stop_ is read only after the queue loop breaks, so a Stop during a look-up still files
        // that answer before the thread returns.
        if (stop_) return;
    }
}

}  // namespace kv
