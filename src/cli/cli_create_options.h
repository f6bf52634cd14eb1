// The command line of `kavolin-cli create`:
//
//   kavolin-cli create [--tracker URL]... [--piece-size KIB] [--comment TEXT] [--private]
//                      [--seed] [--yes] [--quiet] -o OUT.torrent SOURCE [RUN OPTIONS]
//
// Every option that is not creation's own goes to the seeding run of --seed and is checked
// by that run's parser (ParseCliOptions), which also finds SOURCE among them. Without --seed
// only --quiet of those is taken.
//
// Parsing is pure: it checks the forms and leaves files alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace kv {

struct CreateOptions {
    std::vector<std::string> trackers;  // in order; the first is the torrent's "announce"
    uint32_t piece_choice = 0;          // 0 the default rule, 1-8 32 KiB to 4 MiB
    std::string comment;
    bool private_torrent = false;
    bool seed = false;
    bool yes = false;  // answers the many-files question with OK
    bool help = false;
    std::string output;
    std::string source;
    CliOptions run;  // the seeding run's options (torrents empty)
};

struct CreateParseResult {
    std::optional<CreateOptions> options;
    std::string error;  // one line, when options is empty
};

// argv[0] is the word "create".
CreateParseResult ParseCreateOptions(int argc, const char* const* argv);

// The piece size choice for a --piece-size value: KiB, or with a k or m suffix; one of the
// sizes from 32 KiB to 4 MiB. nullopt for anything else.
std::optional<uint32_t> ParsePieceSizeChoice(std::string_view text);

// Printed for `create --help` and after a bad option.
const char* CreateUsage();

}  // namespace kv
