// kavolin-cli: the engine without windows. It runs the program's start-up order (which
// resumes the torrents kept in resume.dat), adds the torrents of its command line, prints
// their status, saves resume.dat every 30 refresh periods, and exits in the program's orderly
// way (trackers told, disk flushed, resume saved) on Ctrl-C, SIGTERM or, with
// --exit-when-done, once every torrent is finished. A second Ctrl-C ends at once.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "app/add_torrent.h"
#include "app/autoload_folder.h"
#include "app/cli_create.h"
#include "app/cli_create_options.h"
#include "app/cli_options.h"
#include "app/cli_peers.h"
#include "app/cli_status.h"
#include "app/schedule_step.h"
#include "app/startup.h"
#include "app/url_download.h"
#include "engine/resume_file.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "engine/torrent_state.h"
#include "net/listener.h"
#include "net/settings_apply_network.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "platform/upnp.h"
#include "settings/schedule.h"
#include "settings/settings.h"
#include "util/front_end.h"
#include "util/log_store.h"

namespace kv {
namespace {

std::atomic<int> g_stop_signals{0};

// Refresh periods between two saves of resume.dat.
constexpr uint32_t kResumeSaveTicks = 30;

void OnStopSignal(int) {
    // The first signal asks for the orderly exit; a second one ends the process at once.
    if (g_stop_signals.fetch_add(1) >= 1) _exit(130);
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const char* ButtonsHint(PromptButtons buttons) {
    switch (buttons) {
        case PromptButtons::kOk:
            return "[Enter]";
        case PromptButtons::kOkCancel:
            return "[o]k/[c]ancel";
        case PromptButtons::kYesNo:
            return "[y]es/[n]o";
        case PromptButtons::kYesNoCancel:
            return "[y]es/[n]o/[c]ancel";
        case PromptButtons::kRetryCancel:
            return "[r]etry/[c]ancel";
    }
    return "";
}

// Questions from core code: asked at the terminal when there is one, otherwise answered with
// the box's default.
PromptAnswer AskAtTerminal(const Prompt& prompt) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
        if (prompt.buttons != PromptButtons::kOk) return prompt.default_answer;
        std::fprintf(stderr, "%s\n", prompt.text.c_str());
        return PromptAnswer::kOk;
    }
    std::fprintf(stderr, "%s\n%s ", prompt.text.c_str(), ButtonsHint(prompt.buttons));
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line) || line.empty()) return prompt.default_answer;
    switch (line[0] | 0x20) {
        case 'y':
            return PromptAnswer::kYes;
        case 'n':
            return PromptAnswer::kNo;
        case 'r':
            return PromptAnswer::kRetry;
        case 'o':
            return PromptAnswer::kOk;
        case 'c':
            return PromptAnswer::kCancel;
        default:
            return prompt.default_answer;
    }
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Hands every torrent to an instance that already runs; true when it took them.
bool HandOverTorrents(const CliOptions& options) {
    bool handed_over = false;
    for (const std::string& torrent : options.torrents) {
        CommandLine command_line;
        command_line.startup_file = IsTorrentUrl(torrent) ? torrent : AbsolutePath(torrent);
        if (!HandOverToRunningInstance(command_line)) return handed_over;
        handed_over = true;
    }
    return handed_over;
}

void Redraw(const std::vector<TorrentStatus>& rows, bool terminal, size_t* lines_drawn) {
    std::string out;
    if (terminal && *lines_drawn > 0) {
        out += "\x1b[" + std::to_string(*lines_drawn) + "F";  // back to the first line
    }
    for (const TorrentStatus& row : rows) {
        out += FormatStatusLine(row);
        if (terminal) out += "\x1b[K";  // clear what a longer line left
        out += '\n';
    }
    if (terminal) *lines_drawn = rows.size();
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

bool AllDone(const std::vector<TorrentStatus>& rows) {
    constexpr uint8_t kActive = kStateRunning | kStateQueued | kStateChecking;
    for (const TorrentStatus& row : rows) {
        const bool failed = (row.state & kStateError) != 0;
        // A resumed torrent that was stopped stays so: nothing will finish it.
        const bool stopped = (row.state & kActive) == 0;
        if (!failed && !stopped && (!row.finished || (row.state & kStateChecking))) return false;
    }
    return true;
}

// Adds a .torrent named on the command line or handed over: a file, or an http:// URL whose
// download is added like a file and then deleted (the add keeps its own copy).
AddTorrentResult AddTorrentArgument(StartupState& state, const std::string& argument) {
    Engine& engine = state.runtime.engine();
    if (!IsTorrentUrl(argument)) {
        return AddTorrentFile(engine, AbsolutePath(argument), kAddQuiet, std::nullopt,
                              state.settings_dir);
    }
    const UrlDownload download =
        DownloadTorrentUrl(state.runtime.network(), argument, state.settings_dir,
                           [] { return g_stop_signals.load() > 0; });
    if (!download.ok) {
        AddTorrentResult result;
        result.error = download.error;
        return result;
    }
    AddTorrentResult result =
        AddTorrentFile(engine, download.path, kAddQuiet, std::nullopt, state.settings_dir);
    RemoveUrlDownload(download);
    return result;
}

int Run(const CliOptions& options) {
    SetPromptHandler(AskAtTerminal);
    if (options.quiet) SetNoticeHandler([](std::string_view) {});

    // A torrent just created is seeded here: a running instance would check its data again.
    if (!options.complete_data && HandOverTorrents(options)) {
        if (!options.quiet)
            std::fprintf(stderr, "kavolin-cli: handed over to the running instance\n");
        return 0;
    }

    StartupState state;
    state.settings_dir_override = options.config_dir;
    state.setting_overrides = options.settings;
    if (options.port)
        state.setting_overrides.emplace_back("bind_port", std::to_string(*options.port));
    // Where added torrents go: --download-dir, else the default download folder when it is
    // switched on, else the current directory.
    std::optional<std::string> download_dir = options.download_dir;
    state.setting_overrides.emplace_back("dir_active_download_flag", "1");
    if (download_dir) {
        state.setting_overrides.emplace_back("dir_active_download", AbsolutePath(*download_dir));
    }
    if (options.upnp_root_url) UpnpSetRootUrl(*options.upnp_root_url);
    if (const int code = StartupSteps(state, CommandLine{})) return code;
    if (!ListenerIsListening()) {
        std::fprintf(stderr, "kavolin-cli: cannot listen on port %u\n",
                     static_cast<unsigned>(BindPort(g_settings)));
        state.runtime.Shutdown(nullptr);
        return 1;
    }
    if (!download_dir && g_settings.dir_active_download.empty()) {
        g_settings.dir_active_download = AbsolutePath(".");
    }
    Engine& engine = state.runtime.engine();

    bool any_new = false;
    for (const std::string& path : options.torrents) {
        const AddTorrentResult result =
            options.complete_data ? AddTorrentFile(engine, path, kAddQuiet | kAddAlreadyComplete,
                                                   options.complete_data, state.settings_dir)
                                  : AddTorrentArgument(state, path);
        if (!result.ok) {
            std::fprintf(stderr, "kavolin-cli: %s: %s\n", path.c_str(), result.error.c_str());
            state.runtime.Shutdown(nullptr);
            return 1;
        }
        any_new |= !result.duplicate;
        if (result.duplicate && !g_settings.torrents_start_stopped) {
            // Named again: the person wants it running, also when an earlier run stopped it.
            std::lock_guard lock(EngineLock);
            Torrent* t = TorrentFindBySerial(engine, result.serial);
            if (t && !(t->state & (kStateRunning | kStateQueued | kStateChecking)))
                TorrentStart(engine, *t);
        }
    }
    // A torrent added now is kept at once, not only by the next periodic save.
    if (any_new) (void)ResumeSave(engine, false);
    // --peer serves every torrent, the resumed ones as well as those just added.
    std::vector<uint64_t> serials;
    {
        std::lock_guard lock(EngineLock);
        for (const auto& t : engine.torrents)
            serials.push_back(t->serial);
    }
    if (const std::string error = AddPeersToTorrents(engine, serials, options.peers);
        !error.empty()) {
        std::fprintf(stderr, "kavolin-cli: %s\n", error.c_str());
        state.runtime.Shutdown(nullptr);
        return 1;
    }

    // From here on, later starts hand their torrents to this process.
    state.hand_over_receiver = ListenForLaterStarts(state.hand_over_inbox);
    InstallSignalHandlers();

    uint64_t log_seen = 0;
    if (options.log) LoggerMask.store(0xFFFFFFFF);
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const uint64_t print_every_ms = terminal ? 1000 : 5000;
    StatusTracker tracker;
    size_t lines_drawn = 0;
    uint64_t last_print = 0;
    uint64_t last_save = MonotonicNanos() / 1000000;
    uint64_t last_done_check = 0;
    constexpr uint64_t kDoneCheckMs = 250;
    int exit_code = 0;
    // The auto-load folder, while dir_autoload_flag is on: what arrives in it is added.
    AutoloadFolder autoload;
    const AutoloadHooks autoload_hooks = EngineAutoloadHooks(engine, state.settings_dir);
    while (g_stop_signals.load() == 0) {
        for (std::optional<std::string>& copy : state.hand_over_inbox.TakeAll()) {
            if (!copy) continue;
            if (const AddTorrentResult added = AddTorrentArgument(state, *copy); !added.ok)
                std::fprintf(stderr, "kavolin-cli: %s: %s\n", copy->c_str(), added.error.c_str());
        }
        ScheduleTimerStep(state.schedule_mode, ScheduleModeNow(g_settings), [&](uint8_t mode) {
            SettingsApply(state.runtime.network(), state.settings_dir, mode);
        });
        {
            const uint64_t tick_ms = MonotonicNanos() / 1000000;
            autoload.Watch(AutoloadFolderOf(g_settings), tick_ms);
            if (autoload.Tick(g_settings.dir_autoload_delete, autoload_hooks, tick_ms).loaded > 0)
                (void)ResumeSave(engine, false);
        }
        if (options.log) {
            for (const std::string& line : GlobalLogStore().LinesSince(&log_seen)) {
                std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
        const uint64_t now = MonotonicNanos() / 1000000;
        // A snapshot copies every torrent's row under the engine lock: taken only when a line
        // is due or the end must be looked for, an idle program with many torrents stays idle.
        const bool print_due = !options.quiet && now - last_print >= print_every_ms;
        const bool done_due = options.exit_when_done && now - last_done_check >= kDoneCheckMs;
        std::vector<TorrentStatus> rows;
        if (print_due || done_due) {
            rows = tracker.Snapshot(engine, now);
            if (done_due) last_done_check = now;
        }
        const bool done = done_due && AllDone(rows);
        if (!options.quiet && (print_due || done)) {
            Redraw(rows, terminal, &lines_drawn);
            last_print = now;
        }
        // The desktop program saves every 30th tick of its refresh timer; so does this loop.
        if (now - last_save >= uint64_t{kResumeSaveTicks} * GuiUpdateIntervalMs(g_settings)) {
            (void)ResumeSaveWithRetry(engine, false);
            last_save = now;
        }
        if (done) {
            for (const TorrentStatus& row : rows) {
                if (row.state & kStateError) exit_code = 1;
            }
            break;
        }
        SleepMs(100);
    }

    if (!options.quiet) std::fprintf(stderr, "kavolin-cli: shutting down\n");
    state.hand_over_receiver.reset();
    state.runtime.Shutdown([&engine] { (void)ResumeSaveWithRetry(engine, true); });
    return exit_code;
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// `kavolin-cli create ...`: makes a .torrent, and with --seed goes on as the seeding run.
int RunCreateCommand(int argc, char** argv) {
    const CreateParseResult parsed = ParseCreateOptions(argc, argv);
    if (!parsed.options) {
        std::fprintf(stderr, "kavolin-cli create: %s\n%s", parsed.error.c_str(), CreateUsage());
        return 2;
    }
    if (parsed.options->help) {
        std::fputs(CreateUsage(), stdout);
        return 0;
    }
    const CreateOutcome outcome = RunCreate(*parsed.options);
    if (!outcome.seed_run) return outcome.exit_code;
    return Run(*outcome.seed_run);
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "create") {
        const int code = kv::RunCreateCommand(argc - 1, argv + 1);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    const kv::CliParseResult parsed = kv::ParseCliOptions(argc, argv);
    if (!parsed.options) {
        std::fprintf(stderr, "kavolin-cli: %s\n%s", parsed.error.c_str(), kv::CliUsage());
        return 2;
    }
    if (parsed.options->help) {
        std::fputs(kv::CliUsage(), stdout);
        return 0;
    }
    const int code = kv::Run(*parsed.options);
    std::fflush(stdout);
    std::fflush(stderr);
    // The worker threads are never joined: the process ends here.
    _exit(code);
}
