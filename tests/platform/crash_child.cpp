// A program that crashes on purpose, for the crash handler's tests. Not installed.
//
//   crash_child MODE DUMP_DIR SEED   installs the handler, puts a marker made from SEED on the
//                                    heap, then crashes: segv, segv-big (with "/BIGDUMP"),
//                                    abort, or overflow (a worker thread runs out of stack)
//   crash_child /RECOVER [DUMP]      the restart: writes "recovered DUMP" to the descriptor
//                                    named by $CRASH_CHILD_FD and ends
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "crash_marker.h"
#include "os/signal_stack.h"
#include "platform/crash_handler.h"

extern "C" {
__attribute__((noinline)) void CrashChildSegv(volatile int* target) {
    *target = 42;
}
__attribute__((noinline)) void CrashChildAbort() {
    std::abort();
}
// Deep enough to overflow any stack: the handler must run on a stack of its own.
volatile bool g_deeper = true;
__attribute__((noinline)) int CrashChildRecurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    return g_deeper ? CrashChildRecurse(depth + 1) + frame[0] : 0;
}
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "/RECOVER") == 0) {
        const char* fd_text = std::getenv("CRASH_CHILD_FD");
        if (!fd_text) return 1;
        const std::string line = std::string("recovered ") + (argc >= 3 ? argv[2] : "") + "\n";
        const ssize_t written = ::write(std::atoi(fd_text), line.data(), line.size());
        return written == static_cast<ssize_t>(line.size()) ? 0 : 1;
    }
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    kv::CrashHandlerInstall(kv::CrashAction::kRestart);
    kv::CrashHandlerSetDumpDir(argv[2]);
    kv::CrashHandlerSetBigDump(mode == "segv-big");
    // Built in place on the heap, so that no copy of it lies on the stack or in the binary.
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    char* volatile marker = static_cast<char*>(std::malloc(kv::test::kCrashMarkerLength + 1));
    kv::test::CrashMarkerFill(marker, seed);
    if (mode == "abort") CrashChildAbort();
    if (mode == "overflow") {
        std::thread([] {
            kv::SignalStackForThisThread();
            CrashChildRecurse(0);
        }).join();
    }
    CrashChildSegv(reinterpret_cast<volatile int*>(static_cast<uintptr_t>(marker[0] == 0)));
    return 3;
}
