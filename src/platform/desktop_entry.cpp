#include "platform/desktop_entry.h"

#include "os/file.h"

namespace kv {
namespace {

// The escapes of a string value, undone; an unknown escape is kept as it stands.
std::string UnescapeStringValue(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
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
            default:
                out += '\\';
                out += stored[i + 1];
                break;
        }
        ++i;
    }
    return out;
}

bool IsQuotedEscape(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

}  // namespace

std::string DesktopExecQuote(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (IsQuotedEscape(c)) quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';

    std::string stored;
    stored.reserve(quoted.size() + 8);
    for (const char c : quoted) {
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

std::optional<std::vector<std::string>> DesktopExecSplit(std::string_view stored_value) {
    const std::string line = UnescapeStringValue(stored_value);
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool has_next = i + 1 < line.size();
        if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (in_argument) arguments.push_back(std::move(current));
            current.clear();
            in_argument = false;
            continue;
        }
        in_argument = true;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && has_next && (!quoted || IsQuotedEscape(line[i + 1]))) {
            current += line[++i];
        } else if (c == '%' && has_next && line[i + 1] == '%') {
            current += '%';
            ++i;
        } else {
            current += c;
        }
    }
    if (quoted) return std::nullopt;
    if (in_argument) arguments.push_back(std::move(current));
    return arguments;
}

std::string DesktopEntryText(DesktopEntryKind kind, const std::string& exe_path) {
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kavolin\n"
        "GenericName=BitTorrent Client\n"
        "Comment=Download and share files over BitTorrent\n";
    text += "Exec=" + DesktopExecQuote(exe_path);
    if (kind == DesktopEntryKind::kLauncher) text += " %u";
    text += "\nTerminal=false\n";
    if (kind == DesktopEntryKind::kLauncher) {
        text += "Categories=Network;FileTransfer;P2P;\n";
        text += "MimeType=" + std::string(kTorrentMimeType) + ";" + kMagnetMimeType + ";\n";
    }
    return text;
}

bool DesktopEntryWrite(const std::string& path, const std::string& text, unsigned mode) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        CreateDirectories(path.substr(0, slash)) != kErrSuccess) {
        return false;
    }
    return FileWriteAllWithMode(path, text, mode);
}

}  // namespace kv
