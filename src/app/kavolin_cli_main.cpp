// kavolin-cli: the headless program's entry point.

#include <unistd.h>

#include <cstdio>

#include "cli/cli_run.h"

int main(int argc, char** argv) {
    const int code = kv::CliMain(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // The worker threads are never joined: the process ends here.
    _exit(code);
}
