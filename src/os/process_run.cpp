/*
 * Starts a program found on $PATH with its standard streams on /dev/null, then checks every 10 ms
 * whether it has ended until the time-out, when it kills and reaps it. Wait wraps waitpid and
 * retries calls interrupted by a signal; ProcessRun maps how the child ended onto
 * ProcessRunResult.
 */
#include "os/process_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "os/clock.h"

extern char** environ;

namespace kv {
namespace {

enum class ChildState { kRunning, kEnded, kLost };

// Under WNOHANG waitpid returns 0 while the child still runs; -1 with EINTR is tried again.
ChildState Wait(pid_t pid, int* status, int flags) {
    for (;;) {
        const pid_t got = ::waitpid(pid, status, flags);
        if (got == pid) return ChildState::kEnded;
        if (got == 0) return ChildState::kRunning;
        if (errno != EINTR) return ChildState::kLost;  // reaped elsewhere (SIGCHLD ignored)
    }
}

}  // namespace

ProcessRunResult ProcessRun(const std::vector<std::string>& argv, uint32_t timeout_ms) {
    if (argv.empty()) return ProcessRunResult::kNotFound;
    std::vector<char*> args;
    // One slot more for the null pointer that ends the vector posix_spawnp expects.
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return ProcessRunResult::kNotFound;
    // In the child, descriptor 0 is opened read-only and descriptors 1 and 2 write-only on
    // /dev/null.
    for (int fd = 0; fd <= 2; ++fd) {
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                           0);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return ProcessRunResult::kNotFound;

    int status = 0;
    const uint32_t start = TickCount();
    for (;;) {
        const ChildState state = Wait(pid, &status, WNOHANG);
        if (state == ChildState::kEnded) break;
        // Once lost, the pid may already belong to another process: never signal it.
        if (state == ChildState::kLost) return ProcessRunResult::kFailed;
        // Unsigned subtraction stays right across a wrap of the tick counter: start 4294967290 and
        // now 10 give 16.
        if (TickCount() - start >= timeout_ms) {
            ::kill(pid, SIGKILL);
            (void)Wait(pid, &status, 0);
            return ProcessRunResult::kTimedOut;
        }
        SleepMs(10);
    }
    // posix_spawnp reports a missing program as the child's exit status 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return ProcessRunResult::kNotFound;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ProcessRunResult::kSucceeded
                                                         : ProcessRunResult::kFailed;
}

}  // namespace kv
