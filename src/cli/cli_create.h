// `kavolin-cli create`: makes a .torrent from a file or a folder at the terminal.
//
// It checks the source and the trackers, lists the files (asking about more than 1000 files
// at the terminal, or taking --yes), hashes every piece on a disk thread of its own with a
// progress line, and writes the .torrent crash-safely. Ctrl-C or SIGTERM while hashing
// cancels: nothing is written. With --seed the caller goes on with the ordinary run, adding
// the new torrent with its data marked complete at the source, so nothing is hashed twice.
//
// Threads: the main thread only; it delivers its disk thread's completions itself, holding
// EngineLock as the network thread would.
#pragma once

#include <optional>

#include "cli/cli_create_options.h"
#include "cli/cli_options.h"

namespace kv {

struct CreateOutcome {
    int exit_code = 0;
    // --seed after a successful creation: the run to go on with. Its only torrent is the new
    // .torrent and complete_data the source.
    std::optional<CliOptions> seed_run;
};

CreateOutcome RunCreate(const CreateOptions& options);

}  // namespace kv
