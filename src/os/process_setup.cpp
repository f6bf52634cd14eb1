/*
 * Sets process-wide start-up settings: the open-descriptor limit and the actions for SIGPIPE,
 * SIGINT and SIGTERM.
 */
#include "os/process_setup.h"

#include <signal.h>
#include <sys/resource.h>

namespace kv {

uint64_t RaiseOpenFileLimit() {
    rlimit limit{};
    // 0 means the limits could not be read; when setrlimit fails, the old soft limit is returned
    // unchanged.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

void IgnoreSigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void SetStopSignalHandler(void (*handler)(int), bool restart) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, a blocking call such as poll or a sleep returns with EINTR when the
    // signal arrives.
    action.sa_flags = restart ? SA_RESTART : 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void ResetStopSignalHandler() {
    SetStopSignalHandler(SIG_DFL, false);
}

}  // namespace kv
