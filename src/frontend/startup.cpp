#include "frontend/startup.h"

#include <unistd.h>

#include <mutex>

#include "engine/resume_file.h"
#include "net/network_thread.h"
#include "net/settings_apply_network.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "os/process_setup.h"
#include "os/system_random.h"
#include "platform/crash_handler.h"
#include "platform/language.h"
#include "platform/settings_dir.h"
#include "platform/shortcut.h"
#include "settings/advanced_settings.h"
#include "settings/schedule.h"
#include "settings/settings_apply.h"
#include "settings/settings_file.h"
#include "util/front_end.h"
#include "util/log_store.h"
#include "util/memory.h"
#include "util/random.h"

namespace kv {

namespace {

// Step 1. Until step 4 knows the settings directory, dumps go to the temporary directory.
void InstallCrashHandler(const StartupState& state, const CommandLine& command_line) {
    CrashHandlerInstall(state.crash_action);
    CrashHandlerSetBigDump(command_line.big_dump);
}

// Step 2.
void RememberStartupFile(StartupState& state, const CommandLine& command_line) {
    state.startup_file = command_line.startup_file;
}

// Step 3.
void BuildWindowTitles(StartupState& state) {
    state.titles = VersionTextsBuild();
}

// Step 4.
void ChooseSettingsDirectoryAndLoadSettings(StartupState& state) {
    if (state.settings_dir_override) {
        state.settings_dir = *state.settings_dir_override;
        if (!state.settings_dir.empty() && state.settings_dir.back() != '/') {
            state.settings_dir += '/';
        }
        state.first_run = false;
    } else {
        SettingsDirChoice choice = SettingsDirChoose();
        state.settings_dir = std::move(choice.dir);
        state.first_run = choice.first_run;
    }
    CrashHandlerSetDumpDir(state.settings_dir);
    SettingsLoad(state.settings_dir);
    // A front end's overrides for this run only: they are never saved.
    for (const auto& [key, value] : state.setting_overrides) {
        if (const std::optional<SettingRow> row = FindSettingRow(key)) {
            (void)SettingSetText(*row, value);
        }
    }
}

// Step 5.
void LoadLanguage(StartupState& state) {
    // The language pack and the override file fill the UI string table; the setting may change.
    LanguageLoad(g_settings.language, state.settings_dir);
}

// Step 6.
void LoadBitmapsAndOpenLogStore() {
    // The toolbar and status images are the desktop program's, loaded with its window.
    LogStoreInit();
}

// Step 7.
void StartDiskThread(StartupState& state) {
    state.runtime.StartDisk();
}

// Step 8.
[[nodiscard]] bool InitNetwork(StartupState& state) {
    // Many peers mean many descriptors, and a peer that hangs up must not end the process.
    RaiseOpenFileLimit();
    IgnoreSigpipe();
    // The engine clock, the socket poller, the resolver thread and the engine itself.
    return state.runtime.InitNetwork() == kErrSuccess;
}

// Step 10.
void CopyInstallIdFromSettings(StartupState& state) {
    state.install_id = g_settings.gu;
}

// Step 12.
void ApplySettings(StartupState& state) {
    state.schedule_mode = ScheduleModeNow(g_settings);
    SettingsApply(state.runtime.network(), state.settings_dir, state.schedule_mode);
}

// Step 13.
void CreateIdentityValues(StartupState& state) {
    RandomSeed(IdentitySeed(static_cast<uint32_t>(::getpid()), MonotonicNanos(), TickCount()));
    InstallIdEnsure(state.install_id, SystemRandomFill, RandomNext);
    state.peer_id = PeerIdCreate(RandomNext);
    state.runtime.engine().peer_id = state.peer_id;
}

// Step 14.
void StartNetworkThread(StartupState& state) {
    state.runtime.StartNetwork();
}

// Step 15.
void LoadResumeFile(StartupState& state) {
    Engine& engine = state.runtime.engine();
    {
        std::lock_guard lock(EngineLock);
        engine.resume_path = ResumeFilePath(state.settings_dir);
    }
    // Copies live in the settings directory or in the folders the settings name for them;
    // the folders count even while their switches are off, since copies made earlier stay.
    std::vector<std::string> folders = {state.settings_dir};
    for (const std::string* folder :
         {&g_settings.dir_torrent_files, &g_settings.dir_completed_torrents}) {
        if (!folder->empty()) folders.push_back(*folder);
    }
    (void)ResumeLoad(engine, folders);
}

}  // namespace

void OfferShortcutsOnFirstRun(bool first_run) {
    if (!first_run) return;
    Prompt prompt;
    prompt.text =
        "Welcome to Kavolin!\r\n\r\nDo you want to create a shortcut to Kavolin on your "
        "desktop and on the start menu?";
    prompt.buttons = PromptButtons::kYesNo;
    prompt.icon = PromptIcon::kQuestion;
    prompt.default_answer = PromptAnswer::kNo;  // nobody to ask: make no files unasked
    if (AskUser(prompt) != PromptAnswer::kYes) return;
    ShortcutCreate(kShortcutStartMenu);
    ShortcutCreate(kShortcutDesktop);
}

void RandomizePortIfAsked(Settings& settings, uint32_t tick_count) {
    if (settings.rand_port_on_start) settings.bind_port = RandomStartPort(tick_count);
}

int StartupSteps(StartupState& state, const CommandLine& command_line) {
    InstallOutOfMemoryHandler();
    TuneAllocator();
    InstallCrashHandler(state, command_line);       // 1
    RememberStartupFile(state, command_line);       // 2
    BuildWindowTitles(state);                       // 3
    ChooseSettingsDirectoryAndLoadSettings(state);  // 4
    LoadLanguage(state);                            // 5
    LoadBitmapsAndOpenLogStore();                   // 6
    StartDiskThread(state);                         // 7
    if (!InitNetwork(state)) {                      // 8
        ShowNotice("Network start-up failed");
        return 1;
    }
    OfferShortcutsOnFirstRun(state.first_run);      // 9
    CopyInstallIdFromSettings(state);               // 10
    RandomizePortIfAsked(g_settings, TickCount());  // 11
    ApplySettings(state);                           // 12
    CreateIdentityValues(state);                    // 13
    StartNetworkThread(state);                      // 14
    LoadResumeFile(state);                          // 15
    return 0;                                       // 16 is the front end's own
}

FrontEndContext FrontEndContextOf(StartupState& state) {
    return FrontEndContext{
        state.runtime,       state.settings_dir,    state.titles.window_title, state.install_id,
        state.schedule_mode, state.hand_over_inbox, state.hand_over_receiver,  state.startup_file};
}

}  // namespace kv
