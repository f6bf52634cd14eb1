/*
 * Holds both halves of the single-instance hand-over, on the socket named after the main window
 * class. A later start sends its start-up file and stops on an acknowledgment, and recovery mode
 * never tries. The running instance's receiver posts each copy into a mutex-guarded inbox, and the
 * front end later drains it with TakeAll.
 */
#include "frontend/hand_over.h"

namespace kv {

bool HandOverToRunningInstance(const CommandLine& command_line, uint32_t timeout_ms) {
    if (command_line.recovery) return false;
    const std::optional<std::string> path = HandOverSocketPath(kMainWindowClassName);
    if (!path) return false;
    return HandOverSend(*path, command_line.startup_file, timeout_ms) == HandOverResult::kDelivered;
}

void HandOverInbox::Post(std::optional<std::string> copy) {
    std::function<void()> wake_up;
    {
        std::lock_guard lock(mutex_);
        copies_.push_back(std::move(copy));
        // The callback is copied under the lock but called after it is released, so a wake-up that
        // calls Post or TakeAll does not block on the non-recursive mutex_.
        wake_up = wake_up_;
    }
    if (wake_up) wake_up();
}

void HandOverInbox::SetWakeUp(std::function<void()> wake_up) {
    std::lock_guard lock(mutex_);
    wake_up_ = std::move(wake_up);
}

std::vector<std::optional<std::string>> HandOverInbox::TakeAll() {
    std::lock_guard lock(mutex_);
    std::vector<std::optional<std::string>> taken(std::make_move_iterator(copies_.begin()),
                                                  std::make_move_iterator(copies_.end()));
    copies_.clear();
    return taken;
}

std::unique_ptr<HandOverReceiver> ListenForLaterStarts(HandOverInbox& inbox) {
    const std::optional<std::string> path = HandOverSocketPath(kMainWindowClassName);
    if (!path) return nullptr;
    return HandOverReceiver::Listen(
        *path, [&inbox](std::optional<std::string> copy) { inbox.Post(std::move(copy)); });
}

}  // namespace kv
