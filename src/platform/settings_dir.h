// Where the program keeps its state (settings.dat, resume.dat, ipfilter.dat, the copies of
// added torrents): chosen once at start-up, before the settings are loaded.
//
// A settings.dat beside the executable makes a portable installation: that folder is used and
// nothing under the user's home is touched. Otherwise the folder is $XDG_CONFIG_HOME/Kavolin/
// (by default ~/.config/Kavolin/), created with mode 0700 since it will hold the user's torrents
// and tokens. The first run is the start that had to create it.
#pragma once

#include <string>

#include "platform/shell_context.h"

namespace kv {

struct SettingsDirChoice {
    std::string dir;         // ends with '/'; "" (the current directory) when no folder is usable
    bool first_run = false;  // the per-user folder was created by this call
};

SettingsDirChoice SettingsDirChoose(const ShellContext& context = ShellContextOfProcess());

}  // namespace kv
