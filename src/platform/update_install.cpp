/*
 * Updates the program in two processes. The running program asks UpdateReplaceProblem whether it
 * may replace its own file. UpdateStart then writes the downloaded program to a temporary file,
 * starts it with "/AUTOUPDATE", the old path and its own pid, and waits for it to take the updater
 * lock. That copy, in UpdateInstall, takes the lock, writes its own bytes over the old executable
 * by way of a staged ".new" file and rename, waits for the old process to end, starts the
 * installed program and unlinks its own file. The lock file is the only signal between the two
 * processes.
 */
#include "platform/update_install.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "os/file.h"
#include "os/process_run.h"
#include "os/xdg_dirs.h"
#include "util/front_end.h"

extern char** environ;

namespace kv {

namespace {

// 50 polls of 100 ms give the new process about 5 s to take the lock; the old one is waited for up
// to 10 rounds of 13 s.
constexpr int kLockPolls = 50;
constexpr int kLockPollMs = 100;
constexpr int kWaitForOldMs = 13'000;
constexpr int kMaxWaitRounds = 10;
constexpr uint32_t kDpkgTimeoutMs = 10'000;

// For example, "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SleepMs(int ms) {
    struct timespec time {
        ms / 1000, (ms % 1000) * 1'000'000L
    };
    ::nanosleep(&time, nullptr);
}

// posix_spawn does not search PATH, so args[0] must be a path. The child is not waited for, and
// true only means it was started.
bool Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

// Waits for a process that is not our child to end: a pidfd becomes readable then.
// True when it ended (or was gone already) within `timeout_ms`.
bool WaitForExit(int pid, int timeout_ms) {
    // A pid of 0 or less counts as already ended.
    if (pid <= 0) return true;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means no such process, which counts as ended; any other pidfd_open failure counts as
    // still running.
    if (fd < 0) return errno == ESRCH;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeout_ms);
    ::close(fd);
    // poll gives 0 on timeout and -1 on error, and both give false.
    return ready == 1;
}

// A shared non-blocking lock fails with EWOULDBLOCK only while another open file holds the
// exclusive lock; a missing file gives false. A lock taken here is released by close.
bool LockIsHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

// Returns "" when nothing stands in the way. It checks three things in order: an absolute path, a
// folder the effective user may write, and no package listing the file.
std::string UpdateReplaceProblem(const std::string& executable) {
    if (executable.empty() || executable[0] != '/') {
        return "Kavolin cannot update itself: the path of its program file is unknown.";
    }
    if (::faccessat(AT_FDCWD, FolderOf(executable).c_str(), W_OK, AT_EACCESS) != 0) {
        return "Kavolin cannot update itself: the folder " + FolderOf(executable) +
               " cannot be written. Please install the new version from the web page.";
    }
    // dpkg-query runs directly, never through a shell; the path is one argument.
    if (ProcessRun({"dpkg-query", "-S", executable}, kDpkgTimeoutMs) ==
        ProcessRunResult::kSucceeded) {
        // Reached only when dpkg-query -S succeeds for the path; any other result lets the update
        // go on.
        return "Kavolin was installed by the system's package manager, which also updates it. "
               "Please update the package instead.";
    }
    return "";
}

std::string UpdateLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when it is absolute.
    std::string folder = runtime && runtime[0] == '/' ? runtime : "/tmp";
    return folder + "/Kavolin Updater.lock";
}

bool UpdateStart(const std::string& data, const std::string& folder,
                 const std::string& old_executable) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += "kvtXXXXXX";
    // mkostemp replaces the XXXXXX and creates the file exclusively. It is then closed and
    // rewritten with mode 0755 so that it can be run.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    if (!FileWriteAllWithMode(path, data, 0755)) {
        ::unlink(path.c_str());
        return false;
    }
    if (!Spawn({path, "/AUTOUPDATE", old_executable, std::to_string(::getpid())})) {
        ::unlink(path.c_str());
        return false;
    }
    const std::string lock = UpdateLockPath();
    // Success means only that the new process has taken the lock.
    for (int i = 0; i < kLockPolls; ++i) {
        if (LockIsHeld(lock)) return true;
        SleepMs(kLockPollMs);
    }
    ::unlink(path.c_str());
    return false;
}

int UpdateInstall(const std::string& old_executable, int old_pid) {
    // The lock tells the old program that this one runs; it is held until the process ends.
    const int lock =
        ::open(UpdateLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // LOCK_EX blocks while another process holds the lock. The descriptor is never closed, so the
    // lock lasts until this process exits.
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 1;

    const std::string self = ExecutablePath();
    const std::optional<std::string> data = FileReadAll(self);
    // The bytes go to a sibling file first; rename then replaces the old path in one step.
    const std::string staged = old_executable + ".new";
    bool installed = data && FileWriteAllWithMode(staged, *data, 0755) &&
                     ::rename(staged.c_str(), old_executable.c_str()) == 0;
    // A failed write or rename leaves the old executable as it was.
    if (!installed) ::unlink(staged.c_str());

    // The new program must not find the old one still running and hand over to it. The
    // updater has no window of its own: with nobody to ask it goes on waiting, a bounded time.
    for (int round = 1; !WaitForExit(old_pid, kWaitForOldMs); ++round) {
        if (round >= kMaxWaitRounds) {
            installed = false;
            break;
        }
        Prompt prompt;
        prompt.text =
            "The Kavolin updater is trying to install the update, but the Kavolin process is "
            "still running (It's probably trying to connect to the tracker). Please kill it and "
            "click Retry to try again.";
        prompt.buttons = PromptButtons::kRetryCancel;
        prompt.icon = PromptIcon::kWarning;
        prompt.default_answer = PromptAnswer::kRetry;
        if (AskUser(prompt) != PromptAnswer::kRetry) {
            installed = false;
            break;
        }
    }
    // The installed program is started with no arguments; a failure is reported to the user but
    // still returns 0.
    if (installed && !Spawn({old_executable})) {
        Prompt failed;
        failed.text = "Kavolin update failed. Unable to start the new process.";
        failed.icon = PromptIcon::kError;
        (void)AskUser(failed);
    }
    ::unlink(self.c_str());
    return installed ? 0 : 1;
}

}  // namespace kv
