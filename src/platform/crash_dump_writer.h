// The crash dump, written from inside a signal handler.
//
// The format is the program's own text format, read back by `kavolin-cli --read-dump`:
//
//   KAVOLIN-CRASH-DUMP 1
//   signal <number> code <si_code> address 0x<fault address>
//   pid <pid> tid <tid>
//   reg <name> 0x<value>          one line per register of the crashing thread
//   frame 0x<address>             the backtrace, the faulting instruction first
//   maps <length>\n<bytes>        /proc/self/maps as the kernel gives it
//   stack 0x<start> <length>\n<bytes>   the crashing thread's stack from its stack pointer up
//   end
//
// Only registers, return addresses, the module map and the stack are written: never the heap,
// which holds tracker passkeys, proxy passwords and the update token. A big dump keeps more of
// the stack, still nothing else.
//
// Everything here is async-signal-safe: no allocation, no locks, no stdio; only static buffers
// and plain system calls.
#pragma once

#include <signal.h>

#include <cstddef>

namespace kv {

// Writes the dump to `fd`. `context` is the handler's third argument (a ucontext_t). Returns
// false when a write failed.
bool CrashDumpWrite(int fd, const siginfo_t* info, const void* context, bool big);

// The backtrace needs its unwinder loaded before the first crash; called once at installation.
void CrashDumpPrepare();

}  // namespace kv
