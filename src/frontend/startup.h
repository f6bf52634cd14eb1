// The program's start-up: the command line, the hand-over to an instance that already runs,
// then every subsystem in a fixed order, each step finished before the next begins.
//
// Runs once, on the user-interface thread. Steps 1-13 run before the network thread exists
// (EngineLock itself is made in step 8); from step 14 on, engine state is touched only under
// EngineLock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/command_line.h"
#include "frontend/engine_runtime.h"
#include "frontend/front_end_context.h"
#include "frontend/hand_over.h"
#include "frontend/identity.h"
#include "platform/crash_handler.h"
#include "settings/settings.h"

namespace kv {

// What start-up has made so far, passed from step to step.
struct StartupState {
    std::optional<std::string> startup_file;  // opened once the main window exists
    VersionTexts titles;
    std::optional<std::string> settings_dir_override;  // a front end's choice (kavolin-cli)
    std::vector<std::pair<std::string, std::string>> setting_overrides;  // key, text; unsaved
    std::string settings_dir;
    // The desktop program restarts itself after a crash; kavolin-cli only says where the dump is.
    CrashAction crash_action = CrashAction::kRestart;
    bool first_run = false;  // the settings directory had to be created
    uint8_t schedule_mode = 0;
    InstallId install_id{};
    PeerId peer_id{};
    HandOverInbox hand_over_inbox;  // files handed over by later starts
    std::unique_ptr<HandOverReceiver> hand_over_receiver;
    EngineRuntime runtime;
};

// Steps 1-15, in order, for a process that goes on as the running instance; step 16 (the
// main window, or the terminal program's status loop) is the front end's. Returns 0, or the
// process's exit code when start-up cannot go on.
int StartupSteps(StartupState& state, const CommandLine& command_line);

// What the front end is handed once the steps are done.
FrontEndContext FrontEndContextOf(StartupState& state);

// Steps with decisions of their own, open to tests.

// Step 9: on the first run, asks whether to create the start-menu and desktop shortcuts.
void OfferShortcutsOnFirstRun(bool first_run);

// Step 11: with `rand_port_on_start` set, a new `bind_port` (kept in the settings, so it is
// saved with them).
void RandomizePortIfAsked(Settings& settings, uint32_t tick_count);

}  // namespace kv
