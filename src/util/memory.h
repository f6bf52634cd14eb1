// The allocator the whole program uses, and its rule that allocation never fails.
//
// A request that the C library cannot satisfy is retried once a second until it succeeds;
// meanwhile the person at the screen is told, once, to close other applications. The same
// wait serves operator new once InstallOutOfMemoryHandler() has run, so std::bad_alloc never
// escapes and containers and strings follow the rule too.
//
// Threads: every function may be called from any thread. A waiting thread keeps the locks it
// holds. The notice goes through the front end's ShowNotice(), which never blocks and never
// creates a window on the calling thread. One notice at a time: a process-wide atomic flag is
// set by the failure that shows it and cleared once no allocation has failed for a few retry
// periods, so a shortage that lasts shows one notice and a later one shows a new notice.
//
// Blocks from these functions are released with MemFree (MemPtr does it automatically).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kv {

// Size 0 gives null without allocating; any other size gives a block, waiting if necessary.
void* MemAlloc(size_t size);
// A null block allocates; size 0 frees the block and gives null; otherwise resizes.
void* MemRealloc(void* block, size_t size);
void MemFree(void* block);
// count * size zero bytes (the product is not checked; counts are small).
void* MemAllocZero(size_t count, size_t size);
// A heap copy of the text (with its NUL), or null for a null text.
char* StrDup(const char* text);
// A heap copy of the bytes (null for size 0).
void* MemDup(const void* bytes, size_t size);

struct MemDeleter {
    void operator()(void* block) const noexcept { MemFree(block); }
};
template <typename T>
using MemPtr = std::unique_ptr<T, MemDeleter>;

// Makes operator new wait for memory as MemAlloc does instead of throwing std::bad_alloc.
// Called once at start-up, before other threads run.
void InstallOutOfMemoryHandler();

// Lets each of the C library's arenas keep up to kArenaKeepBytes of freed memory instead of
// returning it to the system at once. A transfer frees and allocates block buffers thousands
// of times a second, on several threads; returning the top of an arena after every burst
// costs a system call, and the pages come back zero-filled by the kernel right after.
// Called once at start-up.
void TuneAllocator();
inline constexpr size_t kArenaKeepBytes = 4 << 20;

// Gives the free memory the arenas keep back to the system (the network thread calls it
// every 30 seconds): what a finished transfer or check left behind does not stay in the
// program's memory while it idles.
void MemoryTrim();

// Pause between two attempts, and the quiet time after which a shortage counts as over.
inline constexpr uint32_t kMemoryRetryMs = 1000;
inline constexpr uint32_t kMemoryEpisodeEndMs = 3 * kMemoryRetryMs;

// Seams for tests: the allocation itself (realloc-like: a null block allocates), the pause
// between attempts and the millisecond clock. A null member keeps the real one.
struct AllocatorHooks {
    void* (*allocate)(void* block, size_t size) = nullptr;
    void (*wait_ms)(uint32_t ms) = nullptr;
    uint32_t (*tick_ms)() = nullptr;
};
void SetAllocatorHooks(const AllocatorHooks& hooks);

}  // namespace kv
