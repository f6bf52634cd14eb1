// The per-user places of the XDG conventions (base directories and user-dirs.dirs) and the
// running executable's own path.
//
// The lookups take an XdgEnvironment, a copy of the variables they read, so that tests can
// point them at a temporary tree; XdgEnvironmentOfProcess() reads the real ones. Directories
// come back without a trailing '/'; an empty text means there is no usable place. Nothing here
// creates anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct XdgEnvironment {
    std::string home;         // $HOME, or the home directory of the user's passwd entry
    std::string config_home;  // $XDG_CONFIG_HOME as set, empty when unset
    std::string data_home;    // $XDG_DATA_HOME as set, empty when unset
};

XdgEnvironment XdgEnvironmentOfProcess();

// $XDG_CONFIG_HOME when it is an absolute path (the convention ignores relative ones), else
// $HOME/.config; "" when neither is usable.
std::string XdgConfigHome(const XdgEnvironment& env);

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; "" when neither is usable.
std::string XdgDataHome(const XdgEnvironment& env);

// One directory of user-dirs.dirs in the config home: name "DESKTOP" reads the line
// XDG_DESKTOP_DIR="$HOME/Desktop" (the last such line counts, as when a shell sources the file).
// The value is "$HOME" followed by a path, or an absolute path. nullopt when the file or the
// line is missing or the value has neither form.
std::optional<std::string> XdgUserDir(const XdgEnvironment& env, std::string_view name);

// The running executable's absolute path, read from /proc/self/exe; "" when unreadable.
std::string ExecutablePath();

}  // namespace kv
