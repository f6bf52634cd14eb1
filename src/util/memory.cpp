#include "util/memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "os/clock.h"
#include "util/front_end.h"
#include "util/str_format.h"

namespace kv {
namespace {

void* SystemAllocate(void* block, size_t size) {
    return std::realloc(block, size);
}

std::atomic<void* (*)(void*, size_t)> g_allocate{&SystemAllocate};
std::atomic<void (*)(uint32_t)> g_wait{&SleepMs};
std::atomic<uint32_t (*)()> g_tick{&TickCount};

// Set while the current shortage has been announced.
std::atomic<bool> g_notice_shown{false};
std::atomic<uint32_t> g_last_failure_ms{0};

// One failed attempt: announce the shortage unless it already is, then pause. A size of 0
// means the size is unknown (operator new does not tell its handler).
void WaitForMemory(size_t size) {
    const uint32_t now = g_tick.load()();
    const uint32_t previous = g_last_failure_ms.exchange(now);
    // Waiting threads fail once per retry period; a longer silence means every one of them got
    // its memory and this failure starts a new shortage.
    if (now - previous > kMemoryEpisodeEndMs) g_notice_shown.store(false);

    if (!g_notice_shown.exchange(true)) {
        // Built on the stack: the heap is what is missing.
        char text[256];
        if (size != 0) {
            StrFormat(text,
                      "Windows ran out of memory. Unable to allocate %Lu bytes.\r\n"
                      "Please close some applications and press OK.",
                      static_cast<uint64_t>(size));
        } else {
            StrFormat(text,
                      "Windows ran out of memory.\r\nPlease close some applications and press OK.");
        }
        ShowNotice(text);
    }
    g_wait.load()(kMemoryRetryMs);
}

void* Allocate(void* block, size_t size) {
    for (;;) {
        if (void* result = g_allocate.load()(block, size)) return result;
        WaitForMemory(size);
    }
}

void NewHandler() {
    WaitForMemory(0);
}

}  // namespace

void* MemAlloc(size_t size) {
    return size == 0 ? nullptr : Allocate(nullptr, size);
}

void* MemRealloc(void* block, size_t size) {
    if (size == 0) {
        MemFree(block);
        return nullptr;
    }
    return Allocate(block, size);
}

void MemFree(void* block) {
    std::free(block);
}

void* MemAllocZero(size_t count, size_t size) {
    void* block = MemAlloc(count * size);
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}

char* StrDup(const char* text) {
    if (text == nullptr) return nullptr;
    return static_cast<char*>(MemDup(text, std::strlen(text) + 1));
}

void* MemDup(const void* bytes, size_t size) {
    void* block = MemAlloc(size);
    if (block != nullptr) std::memcpy(block, bytes, size);
    return block;
}

void InstallOutOfMemoryHandler() {
    std::set_new_handler(&NewHandler);
}

void TuneAllocator() {
    // Setting the trim threshold also fixes the size from which blocks get their own mapping
    // at its default (128 KiB), rather than letting it grow with the largest block freed.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kArenaKeepBytes));
}

void MemoryTrim() {
    malloc_trim(0);
}

void SetAllocatorHooks(const AllocatorHooks& hooks) {
    g_allocate.store(hooks.allocate != nullptr ? hooks.allocate : &SystemAllocate);
    g_wait.store(hooks.wait_ms != nullptr ? hooks.wait_ms : &SleepMs);
    g_tick.store(hooks.tick_ms != nullptr ? hooks.tick_ms : &TickCount);
    g_notice_shown.store(false);
}

}  // namespace kv
