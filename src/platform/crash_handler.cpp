#include "platform/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "os/signal_stack.h"
#include "os/system_random.h"
#include "os/xdg_dirs.h"
#include "platform/crash_dump_writer.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_CRASH_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_CRASH_UNDER_ASAN 1
#endif
#endif

namespace kv {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathCapacity = 4096;
constexpr int kNameTries = 16;

// Everything the handler reads is prepared here beforehand: it must not allocate.
char g_dump_dir[kPathCapacity] = "/tmp";
char g_program[kPathCapacity];
char g_dump_path[kPathCapacity];
std::atomic<bool> g_big{false};
std::atomic<bool> g_handled{false};
std::atomic<bool> g_installed{false};
CrashAction g_action = CrashAction::kRestart;
uint16_t g_name_number = 0;

void CopyBounded(char* target, const std::string& text) {
    const size_t length = text.size() < kPathCapacity - 1 ? text.size() : kPathCapacity - 1;
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

// g_dump_dir + "/kavolin.%.4x.dmp", without snprintf.
void BuildDumpPath(uint16_t number) {
    size_t used = 0;
    auto append = [&](const char* text) {
        while (*text && used + 1 < kPathCapacity)
            g_dump_path[used++] = *text++;
    };
    append(g_dump_dir);
    if (used > 0 && g_dump_path[used - 1] != '/') append("/");
    append("kavolin.");
    char digits[5];
    for (int i = 0; i < 4; ++i)
        digits[i] = "0123456789abcdef"[(number >> (12 - 4 * i)) & 0xF];
    digits[4] = '\0';
    append(digits);
    append(".dmp");
    g_dump_path[used] = '\0';
}

// A new file that never replaces another dump, nor follows a link planted under its name.
int CreateDumpFile() {
    for (int i = 0; i < kNameTries; ++i) {
        BuildDumpPath(static_cast<uint16_t>(g_name_number + i));
        const int fd =
            ::open(g_dump_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void WriteStderr(const char* text) {
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// fork() runs the atfork handlers, which take the allocator's locks: a crash inside malloc
// would hang there. The raw system call copies the process and nothing else.
void StartRecovery(bool have_dump) {
    const long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid != 0) return;
    // The signal being handled is blocked, and execve keeps the mask: the new process must
    // start with none blocked or its own handler would never run.
    sigset_t none;
    sigemptyset(&none);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(uint64_t));
    char recover[] = "/RECOVER";
    char* argv[] = {g_program, recover, have_dump ? g_dump_path : nullptr, nullptr};
    ::execv(g_program, argv);
    ::_exit(127);
}

void EndWithDefaultAction(int signal_number, const siginfo_t* info) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    // A fault repeats when the handler returns; a signal that was sent must be sent again.
    if (info == nullptr || info->si_code <= 0) {
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, signal_number);
        ::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &unblock, nullptr, sizeof(uint64_t));
        ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal_number);
    }
}

void OnCrash(int signal_number, siginfo_t* info, void* context) {
    if (g_handled.exchange(true)) {
        EndWithDefaultAction(signal_number, info);
        return;
    }
    const int fd = CreateDumpFile();
    bool have_dump = false;
    if (fd >= 0) {
        have_dump = CrashDumpWrite(fd, info, context, g_big.load());
        ::close(fd);
    }
    if (g_action == CrashAction::kRestart) {
        StartRecovery(have_dump);
    } else if (have_dump) {
        WriteStderr("kavolin-cli crashed. A crash dump has been saved as: ");
        WriteStderr(g_dump_path);
        WriteStderr("\n");
    } else {
        WriteStderr("kavolin-cli crashed. Unable to generate crash dump.\n");
    }
    EndWithDefaultAction(signal_number, info);
}

}  // namespace

bool CrashHandlerAvailable() {
#if defined(KV_CRASH_UNDER_ASAN)
    return false;
#else
    return true;
#endif
}

void CrashHandlerInstall(CrashAction action, const std::string& program) {
    g_action = action;
    CopyBounded(g_program, program.empty() ? ExecutablePath() : program);
    if (const char* tmp = ::getenv("TMPDIR"); tmp && tmp[0] == '/') CopyBounded(g_dump_dir, tmp);
    uint8_t random[2] = {};
    (void)SystemRandomFill(random);
    g_name_number = static_cast<uint16_t>(random[0] | random[1] << 8);
    if (!CrashHandlerAvailable() || g_installed.exchange(true)) return;

    CrashDumpPrepare();
    SignalStackForThisThread();
    struct sigaction action_record {};
    action_record.sa_sigaction = OnCrash;
    action_record.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action_record.sa_mask);
    for (const int signal_number : kSignals)
        sigaddset(&action_record.sa_mask, signal_number);
    for (const int signal_number : kSignals)
        ::sigaction(signal_number, &action_record, nullptr);
}

void CrashHandlerSetDumpDir(const std::string& dir) {
    if (!dir.empty()) CopyBounded(g_dump_dir, dir);
}

void CrashHandlerSetBigDump(bool big) {
    g_big.store(big);
}

}  // namespace kv
