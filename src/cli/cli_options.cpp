/*
 * Checks and splits kavolin-cli's command line into a CliOptions value and keeps the text that
 * describes it. ParseCliOptions walks argv once from left to right: SplitCliArgument cuts a
 * "--name=VALUE" apart, and TakeCliValue supplies a value for options that need one, either from
 * that split or from the next argument. Each value is checked in place: ports by ParsePort, URLs
 * by UrlProblem, --set pairs against the setting tables. The first bad argument ends the parse
 * with a one-line error. OptionsNotHandedOver then reads the parsed options to decide whether a
 * start may pass its torrents to a running instance.
 */
#include "cli/cli_options.h"

#include <charconv>
#include <string_view>

#include "settings/setting_tables.h"
#include "settings/setting_text_check.h"
#include "util/url_check.h"

namespace kv {
namespace {

// Accepts only a whole decimal number from 1 to 65535. For example "6881" gives 6881, while "0",
// "65536", "80x", "" and "-1" give nothing, because from_chars on an unsigned stops or fails on
// them.
std::optional<uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    // p != end rejects trailing text such as "80x". A number too large for unsigned sets ec, so it
    // never wraps into range.
    if (ec != std::errc() || p != end || value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

// Returns a string literal with static storage, so the caller keeps the pointer and frees nothing.
const char* CliUsage() {
    return "usage: kavolin-cli [OPTION]... [TORRENT]...\n"
           "Downloads and seeds the torrents named (.torrent files or http:// URLs) and the ones\n"
           "earlier runs with the same settings directory kept in its resume.dat.\n"
           "\n"
           "  --config-dir DIR     settings directory (created 0700 when missing); default\n"
           "                       $XDG_CONFIG_HOME/Kavolin. One running instance per directory.\n"
           "  --download-dir DIR   where added torrents' data goes (default: the current one)\n"
           "  --port N             listening port for this run\n"
           "  --set KEY=VALUE      a setting for this run only (not saved); the value must be\n"
           "                       one the setting takes, e.g. max_ul_rate=50 (kB/s, 0: none),\n"
           "                       bind_ip=127.0.0.1, upnp=0\n"
           "  --peer HOST:PORT     a peer to connect to, for every torrent; retried every few\n"
           "                       seconds while it cannot be reached\n"
           "  --exit-when-done     exit once every torrent is complete (or has failed)\n"
           "  --quiet              print only errors and the final summary\n"
           "  --peers              under each torrent, a line per connected peer: address,\n"
           "                       client, where the address came from (Tracker, PEX,\n"
           "                       Incoming, Manual, Magnet, Resume), its share and rates\n"
           "  --log                write the log to stderr: torrents, trackers, connections\n"
           "  --log=all            ... and every peer message and block (very many lines)\n"
           "  --upnp-root-url URL  the router's UPnP description, instead of searching for it\n"
           "  --help, --version    print this text or the version, and exit\n"
           "\n"
           "On a terminal the status shows one line per torrent, redrawn each second; to a pipe\n"
           "or file it writes plain time-stamped lines every 5 seconds.\n"
           "When another kavolin-cli runs with the same settings directory, the TORRENTs are\n"
           "handed to it and this start exits; --download-dir, --port, --set, --peer,\n"
           "--exit-when-done and --upnp-root-url cannot be handed over and are refused.\n"
           "With --set dir_autoload_flag=1 --set dir_autoload=DIR, every .torrent that arrives\n"
           "in DIR is added, then renamed to .loaded (or deleted: dir_autoload_delete=1).\n"
           "kavolin-cli create --help: how to make a new .torrent (and seed it).\n"
           "kavolin-cli --read-dump FILE: prints a crash dump's signal, registers and backtrace.\n"
           "\n"
           "Exit codes:\n"
           "  0    done; or ended by Ctrl-C or SIGTERM without --exit-when-done; or handed over\n"
           "  1    an error: a torrent failed, a file is missing or unreadable, no port,\n"
           "       resume.dat could not be saved at exit\n"
           "  2    a bad option or --set value\n"
           "  3    another instance runs with this settings directory and cannot honour the\n"
           "       options given (nothing was handed over)\n"
           "  130  Ctrl-C (SIGINT) before --exit-when-done was reached\n"
           "  143  SIGTERM before --exit-when-done was reached\n";
}

// Only these six options are checked. --config-dir, --quiet, --peers, --log, --help and --version
// never cause a refusal. An option counts as given when it is present, even if it only repeats a
// default (for example --port with the usual port).
std::vector<std::string> OptionsNotHandedOver(const CliOptions& options) {
    std::vector<std::string> refused;
    if (options.download_dir) refused.push_back("--download-dir");
    if (options.port) refused.push_back("--port");
    if (!options.settings.empty()) refused.push_back("--set");
    if (!options.peers.empty()) refused.push_back("--peer");
    if (options.exit_when_done) refused.push_back("--exit-when-done");
    if (options.upnp_root_url) refused.push_back("--upnp-root-url");
    return refused;
}

// Only arguments starting with "--" are split, and only at the first '='. "--set=a=b" gives name
// "--set" and value "a=b". "-h=1" stays whole and is later reported as an unknown option.
CliArgument SplitCliArgument(std::string_view argument) {
    CliArgument split{argument, std::nullopt};
    if (argument.starts_with("--")) {
        const size_t eq = argument.find('=');
        if (eq != std::string_view::npos) {
            split.name = argument.substr(0, eq);
            split.value = argument.substr(eq + 1);
        }
    }
    return split;
}

// A value that came with '=' wins even when it is empty. Otherwise the next argument is taken
// whatever it looks like, so "--download-dir --quiet" takes "--quiet" as the directory.
std::optional<std::string_view> TakeCliValue(const CliArgument& argument, int argc,
                                             const char* const* argv, int& index) {
    if (argument.value) return argument.value;
    // No argument is left after the option, so there is no value and index stays unchanged.
    if (index + 1 >= argc) return std::nullopt;
    return std::string_view(argv[++index]);
}

// Repeated options overwrite each other (--config-dir, --download-dir, --port, --upnp-root-url),
// except --set and --peer, which pile up in order. --help does not stop the parse, so a bad
// argument after it still fails.
CliParseResult ParseCliOptions(int argc, const char* const* argv) {
    CliOptions options;
    auto fail = [](std::string text) {
        CliParseResult result;
        result.error = std::move(text);
        return result;
    };
    bool only_torrents = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" and every word not starting with '-' are kept as torrents in the order given.
        // The same applies to every argument after "--".
        if (only_torrents || arg == "-" || !arg.starts_with("-")) {
            options.torrents.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            only_torrents = true;
            continue;
        }
        const CliArgument argument = SplitCliArgument(arg);
        const std::string_view name = argument.name;
        const std::optional<std::string_view>& value = argument.value;
        // When this reads the next argument it moves i onto it, so the loop skips that argument.
        auto take_value = [&] { return TakeCliValue(argument, argc, argv, i); };
        auto no_value = [&]() { return !value; };
        if (name == "--help" || name == "-h") {
            // "--help=" also fails here, because an empty value after '=' still counts as a value.
            if (!no_value()) return fail(std::string(name) + " takes no value");
            options.help = true;
        } else if (name == "--version" || name == "-V") {
            if (!no_value()) return fail(std::string(name) + " takes no value");
            options.version = true;
        } else if (name == "--exit-when-done" || name == "--quiet" || name == "--peers") {
            if (!no_value()) return fail(std::string(name) + " takes no value");
            (name == "--quiet"   ? options.quiet
             : name == "--peers" ? options.show_peers
                                 : options.exit_when_done) = true;
        } else if (name == "--log") {
            // The value is optional, so it only comes with '='.
            if (!value) {
                options.log = CliLog::kUser;
            } else if (*value == "all") {
                options.log = CliLog::kAll;
            } else {
                // "--log all" is not caught here: "all" becomes a TORRENT, because only the '='
                // form carries this value.
                return fail("--log: expected --log or --log=all, got --log=" + std::string(*value));
            }
        } else if (name == "--config-dir" || name == "--download-dir" || name == "--port" ||
                   name == "--set" || name == "--peer" || name == "--upnp-root-url") {
            const std::optional<std::string_view> v = take_value();
            // Covers both a missing next argument and an empty value such as "--port=" or "--set
            // ''".
            if (!v || v->empty()) return fail(std::string(name) + " needs a value");
            if (name == "--config-dir") {
                options.config_dir = std::string(*v);
            } else if (name == "--download-dir") {
                options.download_dir = std::string(*v);
            } else if (name == "--port") {
                options.port = ParsePort(*v);
                if (!options.port) return fail("--port: not a port number: " + std::string(*v));
            } else if (name == "--upnp-root-url") {
                if (const char* problem = UrlProblem(*v); problem || !v->starts_with("http://")) {
                    return fail(
                        "--upnp-root-url: not an http:// URL that can be used: " + std::string(*v) +
                        (problem ? std::string(" (") + problem + ")" : ""));
                }
                options.upnp_root_url = std::string(*v);
            } else if (name == "--set") {
                const size_t eq = v->find('=');
                // The key may not be empty ("=5" fails), but the value may be: "key=" goes on to
                // SettingTextAccepted with an empty text.
                if (eq == std::string_view::npos || eq == 0) {
                    return fail("--set: expected KEY=VALUE, got " + std::string(*v));
                }
                const std::string key(v->substr(0, eq));
                const std::string text(v->substr(eq + 1));
                const std::optional<SettingRow> row = FindSettingRow(key);
                if (!row) return fail("--set: unknown setting " + key);
                const SettingDef& def = *SettingRowDef(*row);
                // The value is only checked against the setting's accepted form. It is stored as
                // text and applied at start-up as an override.
                if (!SettingTextAccepted(def, text)) {
                    return fail("--set " + std::string(*v) + ": " + key + " takes " +
                                SettingAcceptedForm(def));
                }
                // Kept in command-line order, so for a key given twice the later pair comes after
                // the earlier one.
                options.settings.emplace_back(key, text);
            } else {
                // The last ':' separates the port. "host:6881" gives host "host" and port 6881,
                // and "a:b:6881" gives host "a:b".
                const size_t colon = v->rfind(':');
                const std::optional<uint16_t> port = colon == std::string_view::npos
                                                         ? std::nullopt
                                                         : ParsePort(v->substr(colon + 1));
                // colon == 0 rejects an empty host such as ":6881". A missing or bad port (for
                // example "host" or "host:0") also fails.
                if (!port || colon == 0) {
                    return fail("--peer: expected HOST:PORT, got " + std::string(*v));
                }
                options.peers.push_back({std::string(v->substr(0, colon)), *port});
            }
        } else {
            // Reports the whole argument, including any "=VALUE" part.
            return fail("unknown option " + std::string(arg));
        }
    }
    // A result with options set keeps error empty.
    CliParseResult result;
    result.options = std::move(options);
    return result;
}

}  // namespace kv
