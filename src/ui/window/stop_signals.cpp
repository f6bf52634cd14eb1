/*
 * Carries SIGINT and SIGTERM to the event loop through a non-blocking socket pair held in globals,
 * which the signal handler can reach. The constructor opens the pair, watches its read end, then
 * installs the handler; the destructor resets the handler.
 */
#include "ui/window/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "os/process_setup.h"

namespace kv {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signals{0};

void OnStopSignal(int) {
    // fetch_add returns the count before this signal, so only the first signal writes; any later
    // one exits with status 130.
    if (g_signals.fetch_add(1) >= 1) _exit(130);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

StopSignals::StopSignals(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
    // If the pair cannot be made, neither the notifier nor the handler is set up.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char bytes[16];
        // Reads until the non-blocking socket is empty, so the notifier does not fire again for
        // bytes already seen.
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (on_stop_) on_stop_();
    });
    SetStopSignalHandler(OnStopSignal, true);
}

StopSignals::~StopSignals() {
    ResetStopSignalHandler();
}

}  // namespace kv
