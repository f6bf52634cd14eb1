// kavolin-cli's single-instance rule: one running instance per settings directory.
//
// Two instances on one settings directory would overwrite each other's resume.dat and torrent
// copies; instances on different directories share nothing and may run side by side. So the
// hand-over socket is named after the directory: without --config-dir the program uses the
// default directory and the desktop program's name (the two are then one instance, as they
// share that directory); with it, the name carries a hash of the directory's real path.
#pragma once

#include <optional>
#include <string>

namespace kv {

// The socket name for an instance on `settings_dir` (a real path; nullopt: the default).
std::string CliInstanceName(const std::optional<std::string>& settings_dir);

// Makes the directory and any missing parent (each new one 0700, as the settings directory
// holds the user's torrents). Returns an error text, empty when the directory is there.
std::string MakeSettingsDirectory(const std::string& path);

// The absolute, symlink-free form of an existing path (the path itself when that fails).
std::string RealPath(const std::string& path);

}  // namespace kv
