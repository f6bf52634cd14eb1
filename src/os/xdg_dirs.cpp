/*
 * Resolves per-user directories from an XdgEnvironment snapshot: XdgEnvironmentOfProcess fills it
 * from the process, falling back to the passwd entry when HOME is empty, and the lookups then
 * apply the XDG rules to that snapshot alone. AbsoluteDir checks and trims every candidate path,
 * and Joined builds child paths without doubling the root's slash. XdgUserDir starts from
 * XdgConfigHome, scans user-dirs.dirs line by line and unquotes the matching value. ExecutablePath
 * reads the /proc link with a buffer that grows until the link fits.
 */
#include "os/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "os/file.h"

namespace kv {
namespace {

// A usable base path: absolute, without trailing slashes (the root stays "/").
std::optional<std::string> AbsoluteDir(std::string path) {
    // Empty and relative paths are refused. Trailing slashes go, so "/a//" becomes "/a", while
    // "///" shrinks only to "/".
    if (path.empty() || path[0] != '/') return std::nullopt;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string Joined(const std::string& base, std::string_view tail) {
    std::string path;
    path.reserve(base.size() + 1 + tail.size());
    // The root is not repeated, so Joined("/", "x") gives "/x", and Joined("/home/u", ".config")
    // gives "/home/u/.config".
    if (base != "/") path += base;
    path += '/';
    path += tail;
    return path;
}

std::string BaseDir(const std::string& variable, const std::string& home,
                    std::string_view home_relative) {
    // The variable counts only when it is absolute; with config_home "cfg" and home "/home/u" the
    // result is "/home/u/.config".
    if (std::optional<std::string> dir = AbsoluteDir(variable)) return *dir;
    if (std::optional<std::string> base = AbsoluteDir(home)) return Joined(*base, home_relative);
    return "";
}

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one set to an empty text both come back as "".
    return value ? value : "";
}

// The text between the double quotes of a user-dirs.dirs value, with the shell's
// double-quote escapes removed; nullopt when it is not one quoted word.
std::optional<std::string> UnquoteShellValue(std::string_view text) {
    if (text.empty() || text[0] != '"') return std::nullopt;
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Only blanks or a comment may follow the closing quote.
            std::string_view rest = text.substr(i + 1);
            // npos means only blanks follow the quote, which is accepted.
            const size_t used = rest.find_first_not_of(" \t\r");
            if (used != std::string_view::npos && rest[used] != '#') return std::nullopt;
            return out;
        }
        // Only these four characters lose their backslash, as inside shell double quotes; "a\$b"
        // gives a$b, while any other backslash is kept as written.
        if (c == '\\' && i + 1 < text.size() &&
            std::string_view("$`\"\\").find(text[i + 1]) != std::string_view::npos) {
            out += text[++i];
            continue;
        }
        out += c;
    }
    return std::nullopt;  // no closing quote
}

}  // namespace

XdgEnvironment XdgEnvironmentOfProcess() {
    XdgEnvironment env;
    env.home = EnvText("HOME");
    if (env.home.empty()) {
        // If the entry does not fit in this buffer, getpwuid_r fails and home stays empty.
        std::vector<char> buffer(16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir) {
            env.home = found->pw_dir;
        }
    }
    env.config_home = EnvText("XDG_CONFIG_HOME");
    env.data_home = EnvText("XDG_DATA_HOME");
    return env;
}

std::string XdgConfigHome(const XdgEnvironment& env) {
    return BaseDir(env.config_home, env.home, ".config");
}

std::string XdgDataHome(const XdgEnvironment& env) {
    return BaseDir(env.data_home, env.home, ".local/share");
}

std::optional<std::string> XdgUserDir(const XdgEnvironment& env, std::string_view name) {
    const std::string config_home = XdgConfigHome(env);
    // Without a config home there is no file to read.
    if (config_home.empty()) return std::nullopt;
    std::optional<std::string> text = FileReadAll(Joined(config_home, "user-dirs.dirs"));
    if (!text) return std::nullopt;

    const std::string key = "XDG_" + std::string(name) + "_DIR";
    std::optional<std::string> value;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A final line with no newline is still handled, since find then returns npos.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        // The '=' must come right after the key, so "XDG_DESKTOP_DIR =" and "XDG_DESKTOP_DIRS=" do
        // not match.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') {
            continue;
        }
        // Each matching line replaces the earlier value, so the last one decides, even when it
        // fails to unquote and leaves nullopt.
        value = UnquoteShellValue(line.substr(key.size() + 1));
    }
    if (!value) return std::nullopt;

    // "$HOME" is expanded only when it stands alone or before a '/'. "$HOMEX/a" is left as is and
    // then fails AbsoluteDir.
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
        std::optional<std::string> home = AbsoluteDir(env.home);
        if (!home) return std::nullopt;
        std::string tail = value->substr(5);
        while (!tail.empty() && tail[0] == '/')
            tail.erase(0, 1);
        // "$HOME//Desktop/" gives the tail "Desktop/" and then "/home/u/Desktop". The dereference
        // always has a value because Joined's result starts with '/'.
        return tail.empty() ? *home : *AbsoluteDir(Joined(*home, tail));
    }
    return AbsoluteDir(*value);
}

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink does not add a terminating NUL, so only the returned length is used.
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return "";
        // A length equal to the buffer size may mean the path was cut short, so the buffer doubles
        // and the read is repeated.
        if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);  // may have been cut short
    }
}

}  // namespace kv
