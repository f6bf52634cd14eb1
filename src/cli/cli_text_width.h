// Text for a terminal line: names and messages from outside made harmless, and lines cut to
// the terminal's width in columns, not bytes.
//
// Torrent names are UTF-8 bytes from a file anyone may have written: control characters
// (an escape sequence could move the cursor or retitle the window) and bytes that are not
// UTF-8 become '?'. Widths count East Asian wide characters as two columns and combining
// marks as none, which is what terminals do for the characters names use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// The text with every control character (C0, DEL, C1) and every invalid UTF-8 byte as '?'.
std::string TerminalSafe(std::string_view text);

// Columns the (terminal-safe) text takes.
size_t TextColumns(std::string_view text);

// The longest start of the text that fits in `columns`, cut between characters. With
// `ellipsis` a cut text ends in "..." (within the columns).
std::string CutToColumns(std::string_view text, size_t columns, bool ellipsis = false);

}  // namespace kv
