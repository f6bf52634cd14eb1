/*
 * Derives the hand-over socket name for a settings directory, creates that directory with its
 * parents, and resolves paths to their real form. Each of the three stands alone: the caller
 * resolves a directory with RealPath and then names its instance after it.
 */
#include "cli/cli_instance.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/hand_over.h"

namespace kv {

std::string CliInstanceName(const std::optional<std::string>& settings_dir) {
    if (!settings_dir) return kMainWindowClassName;
    // FNV-1a: only a name, so any stable spread will do; 64 bits keep collisions out of reach.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : *settings_dir) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char suffix[17];
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
        suffix[i] = kDigits[(hash >> (60 - 4 * i)) & 0xF];
    suffix[16] = '\0';
    return std::string(kMainWindowClassName) + "." + suffix;
}

std::string MakeSettingsDirectory(const std::string& path) {
    if (path.empty()) return "an empty path";
    std::string prefix;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading '/', so "/a/b" creates "/a" and then "/a/b". The
        // last pass, with npos, takes the whole path.
        pos = path.find('/', pos + 1);
        prefix = path.substr(0, pos);
        if (prefix.empty() || prefix == "/") continue;
        // An existing prefix is no error. Whether the last one is really a directory is checked by
        // the stat below.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return prefix + ": " + std::strerror(errno);
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return path + ": not a directory";
    return {};
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // On failure, the given path is returned as it is.
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

}  // namespace kv
