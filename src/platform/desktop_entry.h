// The desktop entries the program writes (the launcher that the applications menu, the desktop
// and the .torrent handler share, and the autostart entry) and the quoting of their Exec line.
//
// An Exec value goes through two layers of escapes. First the command line: an argument in
// double quotes has '"', '`', '$' and '\' escaped with a backslash, and a literal '%' is "%%"
// since '%' starts a field code. Then the escapes of every string value: '\' is stored as "\\",
// line ends as "\n", "\r", "\t". The executable's path comes from outside (its folder may be
// named anything), so it is always quoted this way and stays one argument whatever it holds;
// nothing in it can become a field code or a second word.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr char kDesktopEntryName[] = "kavolin.desktop";
inline constexpr char kTorrentMimeType[] = "application/x-bittorrent";
// Magnet links open in the program too (the launcher's Exec takes a URL or a file: %u).
inline constexpr char kMagnetMimeType[] = "x-scheme-handler/magnet";

// The argument in double quotes with both layers of escapes, ready to stand in an Exec value.
std::string DesktopExecQuote(std::string_view argument);

// The arguments of an Exec value as stored in the file: both layers undone, "%%" read as '%'
// and other field codes ("%f") kept as they are. nullopt when a quote is left open.
std::optional<std::vector<std::string>> DesktopExecSplit(std::string_view stored_value);

enum class DesktopEntryKind {
    kLauncher,   // opens the .torrent file it is given: Exec="<exe>" %f, with the MIME type
    kAutostart,  // started at log-on: Exec="<exe>"
};

// The whole entry for the executable.
std::string DesktopEntryText(DesktopEntryKind kind, const std::string& exe_path);

// Whether the entry's Exec line starts the program at `exe_path`: its command is that path
// (letter case aside, as the association check has always compared it), the same file
// reached another way (a link), or a bare name that `search_path` ($PATH) finds as that file.
// Such an entry is the user's or the installer's, complete with its icon: it is kept, never
// written over.
bool DesktopEntryStartsProgram(std::string_view entry_text, const std::string& exe_path,
                               std::string_view search_path);

// The entry at `path` starts the program (see above).
bool DesktopEntryFileStartsProgram(const std::string& path, const std::string& exe_path,
                                   std::string_view search_path);

// Writes the entry's text to path crash-safely, making the folder (and its parents) first, and
// gives the file the mode. True when it is in place.
bool DesktopEntryWrite(const std::string& path, const std::string& text, unsigned mode);

}  // namespace kv
