/*
 * Builds and reads the program's desktop entries. DesktopEntryText assembles the entry text, and
 * its Exec value comes from DesktopExecQuote, which applies the command-line quoting and then
 * EscapeStringValue. Reading runs the other way: DesktopEntryStartsProgram fetches Exec through
 * KeyFileGet, and DesktopExecSplit undoes the string-value escapes and then splits words and
 * quotes. The first word is then matched against the executable by case-insensitive text, by a
 * $PATH lookup for a bare name, and by comparing realpath results. DesktopEntryWrite only creates
 * the parent folders before handing the text to the file layer.
 */
#include "platform/desktop_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "os/file.h"
#include "platform/key_file.h"

namespace kv {
namespace {

// The escapes of a string value, undone; an unknown escape is kept as it stands.
std::string UnescapeStringValue(std::string_view stored) {
    // The output is never longer than the input, because each escape pair becomes one or two
    // characters, so reserving the stored size is enough.
    std::string out;
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is copied as it is.
        if (stored[i] != '\\' || i + 1 == stored.size()) {
            out += stored[i];
            continue;
        }
        switch (stored[i + 1]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            // An unknown escape keeps both characters, so \x comes out as \x.
            default:
                out += '\\';
                out += stored[i + 1];
                break;
        }
        // Skips the escaped character, which the switch has already consumed.
        ++i;
    }
    return out;
}

// The escapes of a string value applied (TryExec holds a plain path, not a command line).
std::string EscapeStringValue(std::string_view value) {
    // A space is left as it is rather than written as \s; UnescapeStringValue reads both forms
    // back as a space.
    std::string stored;
    for (const char c : value) {
        switch (c) {
            case '\\':
                stored += "\\\\";
                break;
            case '\n':
                stored += "\\n";
                break;
            case '\r':
                stored += "\\r";
                break;
            case '\t':
                stored += "\\t";
                break;
            default:
                stored += c;
                break;
        }
    }
    return stored;
}

// The absolute path with every link resolved, or empty when it cannot be resolved (for example, a
// missing file). The unique_ptr releases the buffer that realpath allocates.
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The case folding covers ASCII only: bytes outside A-Z, including those of UTF-8 sequences, must
// match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The file a shell would run for a bare command name: the first executable file of that
// name in the folders of $PATH (absolute folders only).
std::string FindInSearchPath(const std::string& name, std::string_view search_path) {
    // Removing the folder and its colon from search_path is what advances the loop; the last
    // folder, which has no colon, empties it.
    while (!search_path.empty()) {
        const size_t colon = search_path.find(':');
        const std::string_view dir = search_path.substr(0, colon);
        search_path.remove_prefix(colon == std::string_view::npos ? search_path.size() : colon + 1);
        // Empty and relative folders are skipped rather than read against the current directory;
        // for "/usr/bin::bin" only /usr/bin is searched.
        if (dir.empty() || dir.front() != '/') continue;
        const std::string candidate = std::string(dir) + "/" + name;
        // A candidate must be a regular file (stat follows links) that this process may execute,
        // so a folder of that name does not count.
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

// The characters that take a backslash inside double quotes. Both the quoting and the splitting
// use this list, so the two agree.
bool IsQuotedEscape(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

}  // namespace

// Example: /opt/a b/100%$x becomes "/opt/a b/100%%\$x" after the command-line layer, and "/opt/a
// b/100%%\\$x" once EscapeStringValue doubles the backslash.
std::string DesktopExecQuote(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (IsQuotedEscape(c)) quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';

    return EscapeStringValue(quoted);
}

// The string-value layer is undone over the whole value first, then the command-line layer
// character by character. An escaped backslash in the file therefore reaches the splitter as a
// single backslash.
std::optional<std::vector<std::string>> DesktopExecSplit(std::string_view stored_value) {
    const std::string line = UnescapeStringValue(stored_value);
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool has_next = i + 1 < line.size();
        // An unquoted space, tab or newline ends the current word; a run of them produces no empty
        // arguments.
        if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (in_argument) arguments.push_back(std::move(current));
            current.clear();
            in_argument = false;
            continue;
        }
        // Any other character, a quote included, starts or continues a word, so "" alone yields
        // one empty argument.
        in_argument = true;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && has_next && (!quoted || IsQuotedEscape(line[i + 1]))) {
            // Outside quotes a backslash escapes any next character. Inside quotes it escapes only
            // ", `, $ and \, and before any other character it stays literal.
            current += line[++i];
        } else if (c == '%' && has_next && line[i + 1] == '%') {
            // "%%" is read as one '%'. A '%' followed by anything else, such as "%u", falls
            // through and stays as two characters.
            current += '%';
            ++i;
        } else {
            current += c;
        }
    }
    // With a quote left open the whole value is refused, rather than guessing where the word ends.
    if (quoted) return std::nullopt;
    if (in_argument) arguments.push_back(std::move(current));
    return arguments;
}

bool DesktopEntryStartsProgram(std::string_view entry_text, const std::string& exe_path,
                               std::string_view search_path) {
    // Without an executable path nothing can match.
    if (exe_path.empty()) return false;
    const std::optional<std::string> exec = KeyFileGet(entry_text, "Desktop Entry", "Exec");
    if (!exec) return false;
    const std::optional<std::vector<std::string>> arguments = DesktopExecSplit(*exec);
    // A value with no words, an open quote or an empty first word names no program.
    if (!arguments || arguments->empty() || arguments->front().empty()) return false;
    std::string command = arguments->front();
    // A match by text alone, without touching the file system; it also accepts a path that differs
    // only in ASCII letter case.
    if (EqualsIgnoringCase(command, exe_path)) return true;
    // A bare name is looked up as a shell would. A relative name with a slash is left to realpath,
    // which reads it against the current directory.
    if (command.find('/') == std::string::npos) command = FindInSearchPath(command, search_path);
    if (command.empty()) return false;
    // Both sides are resolved, so a link, or a path with "..", to the same file counts. If the
    // executable itself cannot be resolved, nothing matches.
    const std::string ours = RealPath(exe_path);
    return !ours.empty() && RealPath(command) == ours;
}

bool DesktopEntryFileStartsProgram(const std::string& path, const std::string& exe_path,
                                   std::string_view search_path) {
    // A file that is missing or unreadable counts as not starting the program.
    const std::optional<std::string> text = FileReadAll(path);
    return text && DesktopEntryStartsProgram(*text, exe_path, search_path);
}

// The launcher kind adds StartupNotify=true, Keywords, the %u field code after the quoted path,
// Categories and both MIME types. The autostart kind gets only the common keys and an Exec holding
// just the quoted path.
std::string DesktopEntryText(DesktopEntryKind kind, const std::string& exe_path) {
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kavolin\n"
        "GenericName=BitTorrent Client\n"
        "Comment=Download and share files over BitTorrent\n"
        "Icon=kavolin\n";
    // Menus leave the entry out once the program is gone, instead of showing a dead launcher.
    text += "TryExec=" + EscapeStringValue(exe_path) + "\n";
    // The busy cursor while the window comes up; not for the start at log-on.
    text += kind == DesktopEntryKind::kLauncher ? "StartupNotify=true\n" : "StartupNotify=false\n";
    if (kind == DesktopEntryKind::kLauncher) {
        text += "Keywords=torrent;bittorrent;download;share;\n";
    }
    text += "Exec=" + DesktopExecQuote(exe_path);
    // The field code goes outside the quotes, so it is read as a word of its own.
    if (kind == DesktopEntryKind::kLauncher) text += " %u";
    text += "\nTerminal=false\n";
    if (kind == DesktopEntryKind::kLauncher) {
        text += "Categories=Network;FileTransfer;P2P;\n";
        text += "MimeType=" + std::string(kTorrentMimeType) + ";" + kMagnetMimeType + ";\n";
    }
    return text;
}

// Folders are created only when there is a slash past the first character; a bare name or a file
// directly under / goes straight to the write.
bool DesktopEntryWrite(const std::string& path, const std::string& text, unsigned mode) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        CreateDirectories(path.substr(0, slash)) != kErrSuccess) {
        return false;
    }
    return FileWriteAllWithMode(path, text, mode);
}

}  // namespace kv
