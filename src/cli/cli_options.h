// The command line of kavolin-cli:
//
//   kavolin-cli [--config-dir DIR] [--download-dir DIR] [--port N] [--set KEY=VALUE]...
//               [--peer HOST:PORT]... [--exit-when-done] [--quiet] [--peers] [--log[=all]]
//               [--upnp-root-url URL] [--help] [--version] [TORRENT...]
//
// Without a TORRENT the run resumes the torrents that earlier runs with the same settings
// directory kept in resume.dat; a TORRENT that is already known is not added again.
// --log writes the program's log lines to stderr: what it does with torrents, trackers and
// connections. --log=all adds every peer-traffic line (each message and block), which is
// thousands of lines per 100 MB.
// --upnp-root-url names the router's description for port mapping (while `upnp` is on), in
// place of looking for the router on the local network.
//
// Parsing is pure: it checks the forms (a port number, KEY=VALUE with a known key and a value
// the key's setting can take, HOST:PORT) and leaves files and the network alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// The exit codes of kavolin-cli, as its --help lists them.
inline constexpr int kCliExitOk = 0;         // done (or ended by a signal without --exit-when-done)
inline constexpr int kCliExitError = 1;      // a torrent failed, a file is missing, no port ...
inline constexpr int kCliExitUsage = 2;      // a bad option or --set value
inline constexpr int kCliExitNotHanded = 3;  // a running instance cannot honour the options
inline constexpr int kCliExitInterrupted = 130;  // SIGINT before --exit-when-done was reached
inline constexpr int kCliExitTerminated = 143;   // SIGTERM before --exit-when-done was reached

struct CliPeer {
    std::string host;
    uint16_t port = 0;
};

enum class CliLog : uint8_t {
    kOff,
    kUser,  // --log: the lines a user reads (torrents, trackers, connections)
    kAll,   // --log=all: every peer-traffic line as well
};

struct CliOptions {
    std::optional<std::string> config_dir;
    std::optional<std::string> download_dir;
    std::optional<uint16_t> port;
    std::vector<std::pair<std::string, std::string>> settings;  // --set, in order
    std::vector<CliPeer> peers;
    std::optional<std::string> upnp_root_url;
    bool exit_when_done = false;
    bool quiet = false;
    bool show_peers = false;  // --peers: each torrent's connections under its status line
    CliLog log = CliLog::kOff;
    bool help = false;
    bool version = false;
    std::vector<std::string> torrents;
    // `create --seed`: the torrents' data is complete here, so they seed without a check.
    std::optional<std::string> complete_data;
};

struct CliParseResult {
    std::optional<CliOptions> options;
    std::string error;  // one line, when options is empty
};

CliParseResult ParseCliOptions(int argc, const char* const* argv);

// One argument of a command line; a long option's "=VALUE" is split off.
struct CliArgument {
    std::string_view name;                  // the whole argument when it has no '='
    std::optional<std::string_view> value;  // what follows '=' in "--name=VALUE"
};
CliArgument SplitCliArgument(std::string_view argument);

// The value of an option that takes one, given as "--name=VALUE" or "--name VALUE": the part
// after '=', else the next argument (moving `index` on to it), else none.
std::optional<std::string_view> TakeCliValue(const CliArgument& argument, int argc,
                                             const char* const* argv, int& index);

// The options a running instance cannot take over from a later start (only torrents travel
// between the two), in the order given; empty when the start may hand over.
std::vector<std::string> OptionsNotHandedOver(const CliOptions& options);

// The usage text printed for --help and after a bad option.
const char* CliUsage();

}  // namespace kv
