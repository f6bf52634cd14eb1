// The command line of kavolin-cli:
//
//   kavolin-cli [--config-dir DIR] [--download-dir DIR] [--port N] [--set KEY=VALUE]...
//               [--peer HOST:PORT]... [--exit-when-done] [--quiet] [--log]
//               [--upnp-root-url URL] [TORRENT...]
//
// Without a TORRENT the run resumes the torrents that earlier runs with the same settings
// directory kept in resume.dat; a TORRENT that is already known is not added again.
// --log writes the program's log lines, every peer-traffic category included, to stderr.
// --upnp-root-url names the router's description for port mapping (while `upnp` is on), in
// place of looking for the router on the local network.
//
// Parsing is pure: it checks the forms (a port number, KEY=VALUE with a known key, HOST:PORT)
// and leaves files and the network alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv {

struct CliPeer {
    std::string host;
    uint16_t port = 0;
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
    bool log = false;
    bool help = false;
    std::vector<std::string> torrents;
    // `create --seed`: the torrents' data is complete here, so they seed without a check.
    std::optional<std::string> complete_data;
};

struct CliParseResult {
    std::optional<CliOptions> options;
    std::string error;  // one line, when options is empty
};

CliParseResult ParseCliOptions(int argc, const char* const* argv);

// The usage text printed for --help and after a bad option.
const char* CliUsage();

}  // namespace kv
