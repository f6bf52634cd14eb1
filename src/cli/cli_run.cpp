// kavolin-cli's run: the engine without windows. It runs the program's start-up order (which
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

#include "cli/cli_create.h"
#include "cli/cli_create_options.h"
#include "cli/cli_instance.h"
#include "cli/cli_live_view.h"
#include "cli/cli_options.h"
#include "cli/cli_peers.h"
#include "cli/cli_read_dump.h"
#include "cli/cli_run.h"
#include "cli/cli_status.h"
#include "cli/terminal_line.h"
#include "engine/resume_file.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "engine/torrent_state.h"
#include "frontend/add_torrent.h"
#include "frontend/autoload_folder.h"
#include "frontend/front_end_duties.h"
#include "frontend/hand_over.h"
#include "frontend/identity.h"
#include "frontend/schedule_step.h"
#include "frontend/startup.h"
#include "frontend/url_download.h"
#include "net/listener.h"
#include "net/settings_apply_network.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "os/process_setup.h"
#include "os/single_instance.h"
#include "peer/peer_log.h"
#include "platform/upnp.h"
#include "settings/schedule.h"
#include "settings/settings.h"
#include "util/front_end.h"
#include "util/log_store.h"
#include "util/magnet_link.h"
#include "util/terminal_text.h"
#include "util/url_check.h"

namespace kv {
namespace {

// The first stop signal (SIGINT or SIGTERM), and how many arrived.
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_stop_signals{0};
std::atomic<bool> g_resized{false};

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
    SetStopSignalHandler(OnStopSignal, false);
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
// the box's default. A message with only OK leaves no choice: it is printed, never waited on.
PromptAnswer AskAtTerminal(const Prompt& prompt) {
    if (prompt.buttons == PromptButtons::kOk) {
        std::fprintf(stderr, "kavolin-cli: %s\n", TerminalSafeLines(prompt.text).c_str());
        return PromptAnswer::kOk;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return prompt.default_answer;
    std::fprintf(stderr, "%s\n%s ", TerminalSafeLines(prompt.text).c_str(),
                 ButtonsHint(prompt.buttons));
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

// A TORRENT that is a file must be one before anything starts: a missing file is reported as
// missing, not as a torrent the program could not read.
std::string CheckTorrentFiles(const std::vector<std::string>& torrents) {
    for (const std::string& torrent : torrents) {
        if (IsMagnetLink(torrent)) {
            std::string why;
            if (!ParseMagnetLink(torrent, &why)) return torrent + ": the magnet link " + why;
            continue;
        }
        if (IsTorrentUrl(torrent)) {
            if (const char* problem = UrlProblem(torrent)) return torrent + ": the URL " + problem;
            continue;
        }
        struct stat st {};
        if (::stat(torrent.c_str(), &st) != 0) return torrent + ": " + std::strerror(errno);
        if (S_ISDIR(st.st_mode)) return torrent + ": is a directory, not a .torrent file";
    }
    return {};
}

// What a later start hands over: the file's absolute path or the URL.
std::string HandOverArgument(const std::string& torrent) {
    return IsTorrentUrl(torrent) || IsMagnetLink(torrent) ? torrent : AbsolutePath(torrent);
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
            PrintLine(stderr,
                      "kavolin-cli: already running with settings directory %s; nothing to "
                      "hand over",
                      settings_dir_shown.c_str());
            return HandOverOutcome::kHandedOver;
        }
        std::string list;
        for (const std::string& option : refused)
            list += (list.empty() ? "" : ", ") + option;
        PrintLine(stderr,
                  "kavolin-cli: another kavolin-cli runs with settings directory %s; it takes "
                  "over torrents only and cannot honour %s. Nothing was handed over; stop it "
                  "first or use another --config-dir.",
                  settings_dir_shown.c_str(), list.c_str());
        return HandOverOutcome::kRefused;
    }
    size_t handed = 0;
    for (const std::string& torrent : options.torrents) {
        if (HandOverSend(*socket, HandOverArgument(torrent)) != HandOverResult::kDelivered) break;
        ++handed;
    }
    if (handed == 0) return HandOverOutcome::kNoInstance;
    PrintLine(stderr,
              "kavolin-cli: handed %zu of %zu torrent%s over to the kavolin-cli running with "
              "settings directory %s",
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

// Adds a .torrent file named on the command line or handed over.
AddTorrentResult AddTorrentArgument(StartupState& state, const std::string& argument) {
    const std::string path = IsMagnetLink(argument) ? argument : AbsolutePath(argument);
    return AddTorrentFile(state.runtime.engine(), path, kAddQuiet, std::nullopt,
                          state.settings_dir);
}

// Adds a finished URL download like a file, then deletes the download (the add keeps its own
// copy).
AddTorrentResult AddUrlDownload(StartupState& state, const UrlDownload& download) {
    if (!download.ok) {
        AddTorrentResult result;
        result.error = download.error;
        return result;
    }
    AddTorrentResult result = AddTorrentArgument(state, download.path);
    RemoveUrlDownload(download);
    return result;
}

// Said at once when a download starts: a server that never answers shows nothing else for a
// while.
std::string UrlStartedMessage(const std::string& url) {
    return "kavolin-cli: " + url + ": connecting to host...";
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
            PrintLine(stderr, "kavolin-cli: cannot make the settings directory %s", error.c_str());
            return kCliExitError;
        }
        config_dir = RealPath(AbsolutePath(*options.config_dir));
    }
    if (const std::string error = CheckTorrentFiles(options.torrents); !error.empty()) {
        PrintLine(stderr, "kavolin-cli: %s", error.c_str());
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
    state.crash_action = CrashAction::kReportOnly;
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
        PrintLine(stderr, "kavolin-cli: cannot listen on port %u",
                  static_cast<unsigned>(BindPort(g_settings)));
        state.runtime.Shutdown(nullptr);
        return kCliExitError;
    }
    if (!download_dir && g_settings.dir_active_download.empty()) {
        g_settings.dir_active_download = AbsolutePath(".");
    }
    Engine& engine = state.runtime.engine();

    // URLs download on the network thread while the loop below runs; each is added when it
    // arrives, and one named here that fails ends the run as a file that fails does.
    UrlDownloads downloads(state.runtime.network(), state.settings_dir);
    std::unordered_set<std::string> command_line_urls;
    // Named again: the person wants it running, also when an earlier run stopped it.
    const auto restart_duplicate = [&engine](const AddTorrentResult& result) {
        if (!result.duplicate || g_settings.torrents_start_stopped) return;
        std::lock_guard lock(EngineLock);
        Torrent* t = TorrentFindBySerial(engine, result.serial);
        if (t && !(t->state & (kStateRunning | kStateQueued | kStateChecking)))
            TorrentStart(engine, *t);
    };
    bool any_new = false;
    for (const std::string& path : options.torrents) {
        if (!options.complete_data && IsTorrentUrl(path)) {
            if (!options.quiet) PrintLine(stderr, "%s", UrlStartedMessage(path).c_str());
            command_line_urls.insert(path);
            downloads.Start(path);
            continue;
        }
        const AddTorrentResult result =
            options.complete_data ? AddTorrentFile(engine, path, kAddQuiet | kAddAlreadyComplete,
                                                   options.complete_data, state.settings_dir)
                                  : AddTorrentArgument(state, path);
        if (!result.ok) {
            PrintLine(stderr, "kavolin-cli: %s: %s", path.c_str(), result.error.c_str());
            downloads.Cancel();
            state.runtime.Shutdown(nullptr);
            return kCliExitError;
        }
        any_new |= !result.duplicate;
        restart_duplicate(result);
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
        PrintLine(stderr, "kavolin-cli: %s", error.c_str());
        state.runtime.Shutdown(nullptr);
        return kCliExitError;
    }
    for (const std::string& warning : peer_warnings)
        PrintLine(stderr, "kavolin-cli: %s", warning.c_str());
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
    StatusTracker tracker(options.show_peers);
    const uint64_t started = MonotonicNanos() / 1000000;
    uint64_t last_print = 0;
    uint64_t last_done_check = 0;
    constexpr uint64_t kDoneCheckMs = 250;
    constexpr uint32_t kLoopMs = 250;
    int exit_code = kCliExitOk;
    bool done = false;
    std::vector<CliStatusRow> rows;
    // The schedule, the auto-load folder (while dir_autoload_flag is on, what arrives in it is
    // added) and the periodic resume save, as the desktop window runs them.
    FrontEndDuties duties(FrontEndContextOf(state), started);
    bool command_line_url_failed = false;
    std::string save_error_shown;
    while (g_stop_signals.load() == 0) {
        for (std::optional<std::string>& copy : state.hand_over_inbox.TakeAll()) {
            if (!copy) continue;  // a later start only asked whether this one runs
            if (IsTorrentUrl(*copy)) {
                if (!options.quiet) view.Message(UrlStartedMessage(*copy));
                downloads.Start(*copy);
                continue;
            }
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
        for (const UrlDownload& download : downloads.Take()) {
            const AddTorrentResult result = AddUrlDownload(state, download);
            const bool named_here = command_line_urls.erase(download.url) > 0;
            if (named_here && !result.ok) {
                view.Message("kavolin-cli: " + download.url + ": " + result.error);
                command_line_url_failed = true;
                continue;
            }
            if (named_here) {
                restart_duplicate(result);
            } else if (!result.ok) {
                view.Message("kavolin-cli: handed over " + download.url + ": " + result.error);
            } else if (!options.quiet) {
                view.Message("kavolin-cli: handed over " + download.url +
                             (result.duplicate ? " (already here)" : " (added)"));
            }
            if (result.ok && !result.duplicate) {
                (void)ResumeSave(engine, false);
                give_peers_to_new_torrents();
            }
        }
        if (command_line_url_failed) break;
        if (duties.Tick(MonotonicNanos() / 1000000).autoloaded > 0) give_peers_to_new_torrents();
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
        // With the auto-load folder switched on and nothing added yet, the run waits for
        // what arrives there rather than ending with nothing done; a torrent still on its way
        // from a URL is not done either.
        const bool awaiting_autoload = rows.empty() && AutoloadFolderOf(g_settings).has_value();
        done = done_due && !awaiting_autoload && downloads.busy() == 0 && AllDone(rows);
        if (!options.quiet && (print_due || !log_lines.empty())) {
            // Log lines scroll above a terminal's block, which is drawn again below them.
            const bool redraw = print_due || (view.terminal() && !rows.empty());
            view.Show(log_lines, redraw && !done ? &rows : nullptr);
            if (print_due) last_print = now;
        }
        // A save that fails (any of them: periodic, after an add, after a stop) is said here
        // without --log, once until saving works again.
        if (std::string error = ResumeSaveError(engine); error != save_error_shown) {
            if (!error.empty()) view.Message("kavolin-cli: " + error);
            save_error_shown = std::move(error);
        }
        if (done) break;
        // Four looks a second keep the view and the hand-over prompt; a signal ends the sleep.
        SleepUnlessSignalled(kLoopMs);
    }

    // Downloads still running end here, and their folders go.
    const bool urls_pending = downloads.busy() > 0;
    downloads.Cancel();
    if (command_line_url_failed) {
        state.hand_over_receiver.reset();
        state.runtime.Shutdown([&engine] { (void)ResumeSaveWithRetry(engine, true); });
        return kCliExitError;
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
        if (options.exit_when_done && (urls_pending || !AllDone(rows))) {
            finish += " before every torrent was done";
            exit_code = stop_signal == SIGTERM ? kCliExitTerminated : kCliExitInterrupted;
        }
    } else {
        finish = exit_code == kCliExitOk ? "every torrent is done" : "done, with errors";
    }
    const uint32_t seconds = static_cast<uint32_t>((end - started) / 1000);
    PrintLine(stderr, "kavolin-cli: %s. %s", finish.c_str(), FormatSummary(rows, seconds).c_str());
    if (!options.quiet) {
        PrintLine(stderr, "kavolin-cli: shutting down (telling trackers, saving resume data)");
    }
    std::fflush(stderr);
    state.hand_over_receiver.reset();
    bool resume_saved = true;
    state.runtime.Shutdown(
        [&engine, &resume_saved] { resume_saved = ResumeSaveWithRetry(engine, true); });
    if (!resume_saved) {
        // The torrents and their progress since the last good save are lost: the run failed,
        // unless a signal already gave it a more telling code.
        const std::string error = ResumeSaveError(engine);
        std::fprintf(stderr, "kavolin-cli: %s\n",
                     error.empty() ? "Unable to save the resume file." : error.c_str());
        if (exit_code == kCliExitOk) exit_code = kCliExitError;
    }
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
        PrintLine(stderr, "kavolin-cli create: %s", parsed.error.c_str());
        std::fputs(CreateUsage(), stderr);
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

namespace kv {

int CliMain(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "create") return RunCreateCommand(argc - 1, argv + 1);
    if (argc == 3 && std::string(argv[1]) == "--read-dump") return RunReadDump(argv[2]);
    const CliParseResult parsed = ParseCliOptions(argc, argv);
    if (!parsed.options) {
        PrintLine(stderr, "kavolin-cli: %s", parsed.error.c_str());
        std::fputs("Try 'kavolin-cli --help' for every option.\n", stderr);
        return kCliExitUsage;
    }
    if (parsed.options->help) {
        std::fputs(CliUsage(), stdout);
        return kCliExitOk;
    }
    if (parsed.options->version) {
        std::printf("kavolin-cli %d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionPatch);
        return kCliExitOk;
    }
    return Run(*parsed.options);
}

}  // namespace kv
