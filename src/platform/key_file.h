// Reading and editing the key files of the desktop: .desktop entries and mimeapps.list. A key
// file is made of groups, each a "[Group Name]" line followed by "key=value" lines; lines
// starting with '#' are comments.
//
// Editing keeps every other byte of the text as it was (comments, blank lines, other groups,
// unknown keys, their order, CR LF line ends), so a file that the user or other programs keep
// changes only in the line that is ours. Values are raw: the escapes of the value types are the
// caller's business (desktop_entry.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The raw value of key in group, with blanks around '=' ignored; the last occurrence counts
// when a file repeats the key or the group. nullopt when absent.
std::optional<std::string> KeyFileGet(std::string_view text, std::string_view group,
                                      std::string_view key);

// The text with key set to value in group. Every line of that key in the group (in each
// occurrence of the group) is replaced; when there is none, the line goes after the last entry
// of the group's first occurrence; when the group is missing, it is added at the end.
std::string KeyFileSet(std::string_view text, std::string_view group, std::string_view key,
                       std::string_view value);

}  // namespace kv
