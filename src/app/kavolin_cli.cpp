// kavolin-cli: the engine without windows. It runs the program's start-up order (which
// resumes the torrents kept in resume.dat), adds the torrents of its command line, prints
// their status, saves resume.dat every 30 refresh periods, and exits in the program's orderly
// way (trackers told, disk flushed, resume saved) on Ctrl-C, SIGTERM or, with
// --exit-when-done, once every torrent is finished. A second Ctrl-C ends at once.
//
// One instance runs per settings directory: a start that finds one hands its torrents over
// and exits, or refuses (exit 3) when it was given options only a new instance could honour.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/add_torrent.h"
#include "app/autoload_folder.h"
#include "app/cli_create.h"
#include "app/cli_create_options.h"
#include "app/cli_instance.h"
#include "app/cli_live_view.h"
#include "app/cli_options.h"
#include "app/cli_peers.h"
#include "app/cli_status.h"
#include "app/hand_over.h"
#include "app/identity.h"
#include "app/schedule_step.h"
#include "app/startup.h"
#include "app/terminal_line.h"
#include "app/url_download.h"
#include "engine/resume_file.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "engine/torrent_state.h"
#include "net/listener.h"
#include "net/settings_apply_network.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "os/single_instance.h"
#include "peer/peer_log.h"
#include "platform/upnp.h"
#include "settings/schedule.h"
#include "settings/settings.h"
#include "util/front_end.h"
#include "util/log_store.h"

namespace kv {
namespace {

// The first stop signal (SIGINT or SIGTERM), and how many arrived.
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_stop_signals{0};
std::atomic<bool> g_resized{false};

// Refresh periods between two saves of resume.dat.
constexpr uint32_t kResumeSaveTicks = 30;

// How often the status is written: redrawn each second on a terminal, a line set every five
// seconds to a pipe or file.
constexpr uint64_t kTerminalPrintMs = 1000;
constexpr uint64_t kPlainPrintMs = 5000;

// The log categories --log writes: connections, not the messages and blocks they carry.
constexpr uint32_t kUserLogMask = kLogConnection | kLogIncomingConnections;

void OnStopSignal(int signal_number) {
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, signal_number);
    // The first signal asks for the orderly exit; a second one ends the process at once.
    if (g_stop_signals.fetch_add(1) >= 1) _exit(128 + g_stop_signal.load());
}

void OnResize(int) {
    g_resized.store(true);
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction resize {};
    resize.sa_handler = OnResize;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, nullptr);
}

// One sleep that a signal cuts short, so that Ctrl-C and a resize are seen at once.
void SleepUnlessSignalled(uint32_t ms) {
    const timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&span, nullptr);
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
    const std::optional<std::string> line = ReadStdinLine();
    if (!line || line->empty()) return prompt.default_answer;
    switch ((*line)[0] | 0x20) {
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

// A TORRENT that is a file must be one before anything starts: a missing file is reported as
// missing, not as a torrent the program could not read.
std::string CheckTorrentFiles(const std::vector<std::string>& torrents) {
    for (const std::string& torrent : torrents) {
        if (IsTorrentUrl(torrent)) continue;
        struct stat st {};
        if (::stat(torrent.c_str(), &st) != 0) return torrent + ": " + std::strerror(errno);
        if (S_ISDIR(st.st_mode)) return torrent + ": is a directory, not a .torrent file";
    }
    return {};
}

// What a later start hands over: the file's absolute path or the URL.
std::string HandOverArgument(const std::string& torrent) {
    return IsTorrentUrl(torrent) ? torrent : AbsolutePath(torrent);
}

enum class HandOverOutcome { kNoInstance, kHandedOver, kRefused };

// A start that finds an instance on its settings directory gives it the torrents, unless it
// was asked for something that instance cannot do: then nothing is handed over.
HandOverOutcome HandOverToInstance(const CliOptions& options, const std::string& socket_name,
                                   const std::string& settings_dir_shown) {
    const std::optional<std::string> socket = HandOverSocketPath(socket_name);
    if (!socket) return HandOverOutcome::kNoInstance;
    std::vector<std::string> refused = OptionsNotHandedOver(options);
    for (const std::string& torrent : options.torrents) {
        // The channel carries at most kHandOverMaxLength bytes with the terminating NUL.
        if (HandOverArgument(torrent).size() + 1 > kHandOverMaxLength) {
            refused.push_back(torrent + " (a path longer than " +
                              std::to_string(kHandOverMaxLength - 1) + " bytes)");
        }
    }
    // Asking with no argument only tells whether an instance listens; it takes no torrent.
    if (!refused.empty() || options.torrents.empty()) {
        if (HandOverSend(*socket, std::nullopt) != HandOverResult::kDelivered) {
            return HandOverOutcome::kNoInstance;
        }
        if (refused.empty()) {
            std::fprintf(stderr,
                         "kavolin-cli: already running with settings directory %s; nothing to "
                         "hand over\n",
                         settings_dir_shown.c_str());
            return HandOverOutcome::kHandedOver;
        }
        std::string list;
        for (const std::string& option : refused)
            list += (list.empty() ? "" : ", ") + option;
        std::fprintf(stderr,
                     "kavolin-cli: another kavolin-cli runs with settings directory %s; it takes "
                     "over torrents only and cannot honour %s. Nothing was handed over; stop it "
                     "first or use another --config-dir.\n",
                     settings_dir_shown.c_str(), list.c_str());
        return HandOverOutcome::kRefused;
    }
    size_t handed = 0;
    for (const std::string& torrent : options.torrents) {
        if (HandOverSend(*socket, HandOverArgument(torrent)) != HandOverResult::kDelivered) break;
        ++handed;
    }
    if (handed == 0) return HandOverOutcome::kNoInstance;
    std::fprintf(stderr,
                 "kavolin-cli: handed %zu of %zu torrent%s over to the kavolin-cli running with "
                 "settings directory %s\n",
                 handed, options.torrents.size(), options.torrents.size() == 1 ? "" : "s",
                 settings_dir_shown.c_str());
    return handed == options.torrents.size() ? HandOverOutcome::kHandedOver
                                             : HandOverOutcome::kRefused;
}

bool AllDone(const std::vector<CliStatusRow>& rows) {
    constexpr uint8_t kActive = kStateRunning | kStateQueued | kStateChecking;
    for (const CliStatusRow& row : rows) {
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

const char* SignalName(int signal_number) {
    return signal_number == SIGTERM ? "SIGTERM" : "SIGINT";
}

int Run(const CliOptions& options) {
    SetPromptHandler(AskAtTerminal);

    // The settings directory: made when missing, then named by its real path, which also
    // names this instance.
    std::optional<std::string> config_dir;
    if (options.config_dir) {
        if (const std::string error = MakeSettingsDirectory(*options.config_dir); !error.empty()) {
            std::fprintf(stderr, "kavolin-cli: cannot make the settings directory %s\n",
                         error.c_str());
            return kCliExitError;
        }
        config_dir = RealPath(AbsolutePath(*options.config_dir));
    }
    if (const std::string error = CheckTorrentFiles(options.torrents); !error.empty()) {
        std::fprintf(stderr, "kavolin-cli: %s\n", error.c_str());
        return kCliExitError;
    }
    const std::string instance_name = CliInstanceName(config_dir);
    // A torrent just created is seeded here: a running instance would check its data again.
    if (!options.complete_data) {
        switch (HandOverToInstance(options, instance_name,
                                   config_dir ? *config_dir : std::string("(the default)"))) {
            case HandOverOutcome::kHandedOver:
                return kCliExitOk;
            case HandOverOutcome::kRefused:
                return kCliExitNotHanded;
            case HandOverOutcome::kNoInstance:
                break;
        }
    }

    StartupState state;
    state.settings_dir_override = config_dir;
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
        return kCliExitError;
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
            return kCliExitError;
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
    std::vector<std::string> peer_warnings;
    if (const std::string error =
            AddPeersToTorrents(engine, serials, options.peers, &peer_warnings);
        !error.empty()) {
        std::fprintf(stderr, "kavolin-cli: %s\n", error.c_str());
        state.runtime.Shutdown(nullptr);
        return kCliExitError;
    }
    for (const std::string& warning : peer_warnings)
        std::fprintf(stderr, "kavolin-cli: %s\n", warning.c_str());
    // Torrents that arrive later (handed over, from the auto-load folder) get the --peer
    // addresses too, once each.
    std::unordered_set<uint64_t> peered(serials.begin(), serials.end());
    const auto give_peers_to_new_torrents = [&] {
        if (options.peers.empty()) return;
        std::vector<uint64_t> fresh;
        {
            std::lock_guard lock(EngineLock);
            for (const auto& t : engine.torrents) {
                if (peered.insert(t->serial).second) fresh.push_back(t->serial);
            }
        }
        if (!fresh.empty()) (void)AddPeersToTorrents(engine, fresh, options.peers);
    };

    // From here on, later starts with this settings directory hand their torrents to this
    // process.
    if (const std::optional<std::string> socket = HandOverSocketPath(instance_name)) {
        state.hand_over_receiver =
            HandOverReceiver::Listen(*socket, [&state](std::optional<std::string> copy) {
                state.hand_over_inbox.Post(std::move(copy));
            });
    }
    InstallSignalHandlers();

    uint64_t log_seen = 0;
    if (options.log == CliLog::kUser) LoggerMask.store(kUserLogMask);
    if (options.log == CliLog::kAll) LoggerMask.store(0xFFFFFFFF);
    LiveView view(isatty(STDOUT_FILENO) != 0);
    const uint64_t print_every_ms = view.terminal() ? kTerminalPrintMs : kPlainPrintMs;
    StatusTracker tracker;
    const uint64_t started = MonotonicNanos() / 1000000;
    uint64_t last_print = 0;
    uint64_t last_save = started;
    uint64_t last_done_check = 0;
    constexpr uint64_t kDoneCheckMs = 250;
    constexpr uint32_t kLoopMs = 250;
    int exit_code = kCliExitOk;
    bool done = false;
    std::vector<CliStatusRow> rows;
    // The auto-load folder, while dir_autoload_flag is on: what arrives in it is added.
    AutoloadFolder autoload;
    const AutoloadHooks autoload_hooks = EngineAutoloadHooks(engine, state.settings_dir);
    while (g_stop_signals.load() == 0) {
        for (std::optional<std::string>& copy : state.hand_over_inbox.TakeAll()) {
            if (!copy) continue;  // a later start only asked whether this one runs
            const AddTorrentResult result = AddTorrentArgument(state, *copy);
            if (!result.ok) {
                view.Message("kavolin-cli: handed over " + *copy + ": " + result.error);
            } else if (!options.quiet) {
                view.Message("kavolin-cli: handed over " + *copy +
                             (result.duplicate ? " (already here)" : " (added)"));
            }
            if (result.ok && !result.duplicate) {
                (void)ResumeSave(engine, false);
                give_peers_to_new_torrents();
            }
        }
        ScheduleTimerStep(state.schedule_mode, ScheduleModeNow(g_settings), [&](uint8_t mode) {
            SettingsApply(state.runtime.network(), state.settings_dir, mode);
        });
        {
            const uint64_t tick_ms = MonotonicNanos() / 1000000;
            autoload.Watch(AutoloadFolderOf(g_settings), tick_ms);
            if (autoload.Tick(g_settings.dir_autoload_delete, autoload_hooks, tick_ms).loaded > 0) {
                (void)ResumeSave(engine, false);
                give_peers_to_new_torrents();
            }
        }
        std::vector<std::string> log_lines;
        if (options.log != CliLog::kOff) log_lines = GlobalLogStore().LinesSince(&log_seen);
        const bool resized = g_resized.exchange(false);
        if (resized) view.Resized();
        const uint64_t now = MonotonicNanos() / 1000000;
        // A snapshot copies every torrent's row under the engine lock: taken only when a line
        // is due or the end must be looked for, an idle program with many torrents stays idle.
        const bool print_due =
            !options.quiet && (last_print == 0 || now - last_print >= print_every_ms || resized);
        const bool done_due = options.exit_when_done && now - last_done_check >= kDoneCheckMs;
        if (print_due || done_due) {
            rows = tracker.Snapshot(engine);
            if (done_due) last_done_check = now;
        }
        done = done_due && AllDone(rows);
        if (!options.quiet && (print_due || !log_lines.empty())) {
            // Log lines scroll above a terminal's block, which is drawn again below them.
            const bool redraw = print_due || (view.terminal() && !rows.empty());
            view.Show(log_lines, redraw && !done ? &rows : nullptr);
            if (print_due) last_print = now;
        }
        // The desktop program saves every 30th tick of its refresh timer; so does this loop.
        if (now - last_save >= uint64_t{kResumeSaveTicks} * GuiUpdateIntervalMs(g_settings)) {
            (void)ResumeSaveWithRetry(engine, false);
            last_save = now;
        }
        if (done) break;
        // Four looks a second keep the view and the hand-over prompt; a signal ends the sleep.
        SleepUnlessSignalled(kLoopMs);
    }

    // The final status, whatever ended the run.
    const uint64_t end = MonotonicNanos() / 1000000;
    rows = tracker.Snapshot(engine);
    const int stop_signal = g_stop_signal.load();
    // A run that waited for its torrents reports a failed one; a run that seeds until stopped
    // ends well however its torrents are.
    if (options.exit_when_done) {
        for (const CliStatusRow& row : rows) {
            if (row.state & kStateError) exit_code = kCliExitError;
        }
    }
    if (!options.quiet) {
        std::vector<std::string> log_lines;
        if (options.log != CliLog::kOff) log_lines = GlobalLogStore().LinesSince(&log_seen);
        view.Show(log_lines, &rows);
        view.Leave();
    }
    std::string finish;
    if (stop_signal != 0) {
        finish = std::string("stopped by ") + SignalName(stop_signal);
        // A signal that came after the last torrent finished ended a run that was done.
        if (options.exit_when_done && !AllDone(rows)) {
            finish += " before every torrent was done";
            exit_code = stop_signal == SIGTERM ? kCliExitTerminated : kCliExitInterrupted;
        }
    } else {
        finish = exit_code == kCliExitOk ? "every torrent is done" : "done, with errors";
    }
    const uint32_t seconds = static_cast<uint32_t>((end - started) / 1000);
    std::fprintf(stderr, "kavolin-cli: %s. %s\n", finish.c_str(),
                 FormatSummary(rows, seconds).c_str());
    if (!options.quiet) {
        std::fprintf(stderr, "kavolin-cli: shutting down (telling trackers, saving resume data)\n");
    }
    std::fflush(stderr);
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
        std::fprintf(stderr, "kavolin-cli: %s\nTry 'kavolin-cli --help' for every option.\n",
                     parsed.error.c_str());
        return kv::kCliExitUsage;
    }
    if (parsed.options->help) {
        std::fputs(kv::CliUsage(), stdout);
        return kv::kCliExitOk;
    }
    if (parsed.options->version) {
        std::printf("kavolin-cli %d.%d.%d\n", kv::kVersionMajor, kv::kVersionMinor,
                    kv::kVersionPatch);
        return kv::kCliExitOk;
    }
    const int code = kv::Run(*parsed.options);
    std::fflush(stdout);
    std::fflush(stderr);
    // The worker threads are never joined: the process ends here.
    _exit(code);
}
