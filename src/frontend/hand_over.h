// The program's two ends of the single-instance channel (os/single_instance.h).
//
// A second start of the program sends its start-up file to the running instance and ends when
// that instance acknowledges. The running instance collects what arrives in a HandOverInbox: the
// receiver's thread posts, the user-interface thread takes the copies and opens them, the same
// as it does for the start-up file (a null copy only brings the window to the front).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frontend/command_line.h"
#include "os/single_instance.h"

namespace kv {

// The main window's class name, which also names the instance's socket.
inline constexpr char kMainWindowClassName[] = "Kavolin4823DF041B09";

// The second start's half. Skipped in recovery mode (false at once). True when a running
// instance acknowledged the start-up file (or the absence of one): the process then ends with
// exit code 0. False, after at most timeout_ms, when it must go on as a new instance.
bool HandOverToRunningInstance(const CommandLine& command_line,
                               uint32_t timeout_ms = kHandOverTimeoutMs);

// Copies handed over by later starts, in the order they arrived.
class HandOverInbox {
  public:
    // Any thread (the receiver's). The wake-up function, when set, runs after each post so that
    // the front end can schedule a drain on its own thread.
    void Post(std::optional<std::string> copy);
    void SetWakeUp(std::function<void()> wake_up);

    // The user-interface thread: everything posted so far.
    std::vector<std::optional<std::string>> TakeAll();

  private:
    std::mutex mutex_;
    std::deque<std::optional<std::string>> copies_;
    std::function<void()> wake_up_;
};

// The running instance's half: listens for later starts and posts what they send into the
// inbox. nullptr when there is no usable socket directory or another instance already listens;
// the program then runs without receiving.
std::unique_ptr<HandOverReceiver> ListenForLaterStarts(HandOverInbox& inbox);

}  // namespace kv
