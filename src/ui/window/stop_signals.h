// SIGINT and SIGTERM on the UI thread: the handler writes a byte to a pipe whose read end the
// event loop watches, so the exit runs as the window's own code, never inside the handler. A
// second signal while the first is being handled ends the process at once.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kv {

class StopSignals {
  public:
    // Installs the handlers; `on_stop` runs on the UI thread once per arriving signal.
    explicit StopSignals(std::function<void()> on_stop);
    ~StopSignals();

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> on_stop_;
};

}  // namespace kv
