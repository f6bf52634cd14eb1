// kavolin-cli's whole run behind its main function: the options, `create`, the start-up order,
// the status loop and the orderly exit.
#pragma once

namespace kv {

// Returns the process's exit code (see the README's table). The caller flushes and ends the
// process without joining the worker threads.
int CliMain(int argc, char** argv);

}  // namespace kv
