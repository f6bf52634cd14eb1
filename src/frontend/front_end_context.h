// FrontEndContext: what a front end works with once start-up is done, and nothing more. The
// desktop window and kavolin-cli's loop are handed this, not the start-up state they came from.
//
// Threads: the front end's thread. The references point into the process's StartupState,
// which lives until the process ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frontend/engine_runtime.h"
#include "frontend/hand_over.h"
#include "frontend/identity.h"

namespace kv {

struct FrontEndContext {
    EngineRuntime& runtime;
    const std::string& settings_dir;
    const std::string& window_title;
    const InstallId& install_id;
    uint8_t& schedule_mode;  // the schedule mode applied last (see schedule_step.h)
    HandOverInbox& hand_over_inbox;
    std::unique_ptr<HandOverReceiver>& hand_over_receiver;
    const std::optional<std::string>& startup_file;  // added on the front end's first tick
};

}  // namespace kv
