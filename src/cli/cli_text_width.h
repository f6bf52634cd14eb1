// Text for a terminal line: names and messages from outside made harmless, and lines cut to
// the terminal's width in columns, not bytes.
//
// Names from outside are made harmless by TerminalSafe (util/terminal_text.h). Widths count
// East Asian wide characters as two columns and combining marks as none, which is what
// terminals do for the characters names use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/terminal_text.h"

namespace kv {

// Columns the (terminal-safe) text takes.
size_t TextColumns(std::string_view text);

// The longest start of the text that fits in `columns`, cut between characters. With
// `ellipsis` a cut text ends in "..." (within the columns).
std::string CutToColumns(std::string_view text, size_t columns, bool ellipsis = false);

}  // namespace kv
