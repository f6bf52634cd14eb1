// What the shell integration needs to know about the process: the executable it names in
// launchers and the environment that says where the user's XDG directories are.
//
// Every shell function takes a ShellContext and defaults to the process's own, so tests hand
// in a temporary tree and a made-up executable path instead of touching the real ones.
#pragma once

#include <string>

#include "os/xdg_dirs.h"

namespace kv {

struct ShellContext {
    std::string exe_path;  // absolute; "" when unknown
    XdgEnvironment env;
    std::string search_path;  // $PATH: where a launcher's bare command name is looked up
};

// /proc/self/exe and the process's environment, read at each call.
ShellContext ShellContextOfProcess();

}  // namespace kv
