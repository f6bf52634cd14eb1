/*
 * Turns argv into CliOptions. Flags set booleans, options that take a value read either the part
 * after '=' or the next argument, and any other argument is kept as a torrent. The first malformed
 * argument ends parsing and returns a result with only `error` set; otherwise `options` carries
 * the values in argument order. ParsePort validates both --port and the port of --peer.
 */
#include "app/cli_options.h"

#include <charconv>
#include <string_view>

#include "settings/setting_tables.h"

namespace kv {
namespace {

// Accepts only the whole text as a decimal number from 1 to 65535. Examples: "8080" gives 8080,
// while "0", "65536", "80x" and "" are all rejected. from_chars takes no sign for an unsigned
// type, and an out-of-range value sets ec.
std::optional<uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

const char* CliUsage() {
    return "usage: kavolin-cli [--config-dir DIR] [--download-dir DIR] [--port N]\n"
           "                   [--set KEY=VALUE]... [--peer HOST:PORT]... [--exit-when-done]\n"
           "                   [--quiet] [--log] [--upnp-root-url URL] [TORRENT...]\n"
           "Torrents added once are kept in the settings directory's resume.dat and resumed by\n"
           "every later run with the same --config-dir; --peer applies to them too.\n"
           "kavolin-cli create --help: how to make a new .torrent (and seed it).\n";
}

CliParseResult ParseCliOptions(int argc, const char* const* argv) {
    CliOptions options;
    // The failure result leaves `options` empty, which is how callers tell the two outcomes apart.
    auto fail = [](std::string text) {
        CliParseResult result;
        result.error = std::move(text);
        return result;
    };
    // argv[0] is the program name and is skipped.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Options that take a value accept "--name VALUE" and "--name=VALUE".
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Only "--" arguments are split, at the first '='. So "--set=a=b" yields the value "a=b",
        // while "-h=x" stays whole and is reported as unknown.
        if (arg.starts_with("--")) {
            const size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
        }
        // Advancing i consumes the next argument, so it is not read again as a torrent.
        auto take_value = [&]() -> std::optional<std::string_view> {
            if (value) return value;
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--exit-when-done") {
            options.exit_when_done = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (name == "--log") {
            options.log = true;
        } else if (name == "--config-dir" || name == "--download-dir" || name == "--port" ||
                   name == "--set" || name == "--peer" || name == "--upnp-root-url") {
            const std::optional<std::string_view> v = take_value();
            // Covers both a missing trailing value and an empty one such as "--port=".
            if (!v || v->empty()) return fail(std::string(name) + " needs a value");
            if (name == "--config-dir") {
                options.config_dir = std::string(*v);
            } else if (name == "--download-dir") {
                options.download_dir = std::string(*v);
            } else if (name == "--port") {
                // A repeated --port, --config-dir, --download-dir or --upnp-root-url replaces the
                // earlier value; --set and --peer accumulate.
                options.port = ParsePort(*v);
                if (!options.port) return fail("--port: not a port number: " + std::string(*v));
            } else if (name == "--upnp-root-url") {
                options.upnp_root_url = std::string(*v);
            } else if (name == "--set") {
                // Splitting at the first '=' lets the value contain '='. An empty key is rejected,
                // but an empty value is allowed.
                const size_t eq = v->find('=');
                if (eq == std::string_view::npos || eq == 0) {
                    return fail("--set: expected KEY=VALUE, got " + std::string(*v));
                }
                const std::string key(v->substr(0, eq));
                // Only the key is checked against the settings table; the value is stored as
                // given.
                if (!FindSettingRow(key)) return fail("--set: unknown setting " + key);
                options.settings.emplace_back(key, std::string(v->substr(eq + 1)));
            } else {
                // Splitting at the last colon lets the host contain colons: "[::1]:6881" gives
                // host "[::1]" and port 6881. A colon at index 0 means the host is empty.
                const size_t colon = v->rfind(':');
                const std::optional<uint16_t> port = colon == std::string_view::npos
                                                         ? std::nullopt
                                                         : ParsePort(v->substr(colon + 1));
                if (!port || colon == 0) {
                    return fail("--peer: expected HOST:PORT, got " + std::string(*v));
                }
                options.peers.push_back({std::string(v->substr(0, colon)), *port});
            }
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return fail("unknown option " + std::string(arg));
        } else {
            options.torrents.emplace_back(arg);
        }
    }
    CliParseResult result;
    result.options = std::move(options);
    return result;
}

}  // namespace kv
