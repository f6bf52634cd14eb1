/*
 * Gives each thread a 256 KiB alternate signal stack, mapped on first request through a
 * thread_local holder whose destructor disables and unmaps it when the thread exits.
 */
#include "os/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

namespace kv {

namespace {

constexpr size_t kSignalStackBytes = 256 * 1024;

// Unmapped when its thread ends, after the thread has stopped using it.
class ThreadSignalStack {
  public:
    void Ensure() {
        // Once a stack is installed, a further call on the same thread does nothing; after a
        // failure, the next call tries again.
        if (memory_) return;
        void* memory = ::mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = kSignalStackBytes;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, kSignalStackBytes);
            return;
        }
        memory_ = memory;
    }
    // The stack is disabled before it is unmapped, so no signal can be delivered onto freed
    // memory.
    ~ThreadSignalStack() {
        if (!memory_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory_, kSignalStackBytes);
    }

  private:
    void* memory_ = nullptr;
};

thread_local ThreadSignalStack t_signal_stack;

}  // namespace

void SignalStackForThisThread() {
    t_signal_stack.Ensure();
}

}  // namespace kv
