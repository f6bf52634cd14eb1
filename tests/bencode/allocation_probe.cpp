/*
 * Replaces the global operator new and delete with malloc and free, counting each allocation and
 * tracking the largest size requested while an AllocationProbe is alive. The probe's constructor
 * zeroes both counters before it turns recording on, and its destructor turns it off, so values
 * read afterwards cover only its lifetime. The counters are process-wide and shared by every
 * probe.
 */
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_active{false};
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_count{0};

void* Allocate(size_t size) {
    if (g_active.load(std::memory_order_relaxed)) {
        g_count.fetch_add(1, std::memory_order_relaxed);
        size_t seen = g_largest.load(std::memory_order_relaxed);
        // Raises g_largest only when size is bigger; a failed exchange reloads seen, so a larger
        // value stored meanwhile is kept.
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

// The replacements cover the plain and the nothrow forms (std::stable_sort's buffer comes from
// the nothrow one), so every block the deletes below free came from malloc.
void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
// Reports failure as null instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace kv::test {

AllocationProbe::AllocationProbe() {
    g_largest = 0;
    g_count = 0;
    g_active = true;
}

AllocationProbe::~AllocationProbe() {
    g_active = false;
}

size_t AllocationProbe::largest() const {
    return g_largest.load();
}

size_t AllocationProbe::count() const {
    return g_count.load();
}

}  // namespace kv::test
