// The crash handler: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT end in a dump file
// "kavolin.xxxx.dmp" (four hexadecimal digits) in the dump directory.
//
// The handler runs on an alternate stack (the main thread's is set up here; other long-lived
// threads call SignalStackForThisThread, os/signal_stack.h), once per process (a crash inside it is
// left to the default action). It asks nothing: the desktop program restarts itself as
// "<program> /RECOVER <dump>", and that new process asks whether to send the dump; kavolin-cli
// only prints where the dump is. Then the signal is raised again with its default action, so
// the old process ends as it would have without the handler.
//
// Under AddressSanitizer the handler is not installed: the sanitizer's own report is the better
// one, and it owns SIGSEGV.
#pragma once

#include <string>

namespace kv {

enum class CrashAction {
    kRestart,     // start the program again with "/RECOVER <dump>"
    kReportOnly,  // write where the dump is to stderr
};

// Installs the handlers. `program` is the executable started by kRestart (the running one when
// empty). Call once, early, from the main thread; later calls change only the settings below.
void CrashHandlerInstall(CrashAction action, const std::string& program = {});

// Where dumps go; until this is called, the temporary directory. Not thread-safe against a
// crash happening at the same moment: call it at start-up.
void CrashHandlerSetDumpDir(const std::string& dir);

// "/BIGDUMP": keeps more of the stack (never the heap).
void CrashHandlerSetBigDump(bool big);

// False when built with AddressSanitizer, where the handler stays out.
bool CrashHandlerAvailable();

}  // namespace kv
