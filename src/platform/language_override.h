// The override file: single UI strings replaced from a plain text file, for translators who
// try a wording without building a pack, and for users who dislike one text.
//
// The file holds pairs of non-empty lines: an English string as the built-in table has it,
// then its replacement. In both, "\n" and "\r" stand for LF and CR, a backslash keeps the
// character after it, '|' separates the items of a list entry, and one '*' at the end is
// dropped (it lets a line end in a space). A replacement of just "?" keeps the current text.
// The English line picks the first built-in entry of that text that no earlier pair picked, so
// a text that several entries share can be given a different translation for each.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/string_table.h"

namespace kv {

// The non-empty lines of the file, unescaped, in order.
std::vector<std::string> OverrideLines(std::string_view text);

struct OverrideOutcome {
    int replaced = 0;
    int not_found = 0;
    std::vector<int> refused;  // entries whose replacement asks for other arguments or items
};

// Applies the file's pairs to `active`; `builtin` gives the English texts. The replacements'
// bytes are appended to `storage`, which must live as long as the table. An English line that
// matches no entry is reported on `not_found_out` (when not null) as "String not found %s.".
OverrideOutcome OverrideApply(std::string_view text, const StringTable& builtin,
                              StringTable& active, std::deque<std::string>& storage,
                              FILE* not_found_out);

}  // namespace kv
