/*
 * Measures and cuts text by terminal columns rather than bytes. Each character is decoded from
 * UTF-8 and given zero, one or two columns by CodeColumns. TextColumns sums those widths, and
 * CutToColumns keeps whole characters until the next one would pass the limit.
 */
#include "cli/cli_text_width.h"

#include <cstdint>

#include "util/terminal_text.h"

namespace kv {
namespace {

// Width of one decoded code point. Listed zero-width ranges give 0, listed wide ranges give 2, and
// every other code point gives 1.
size_t CodeColumns(uint32_t code) {
    // Combining marks and zero-width characters take no column of their own.
    if ((code >= 0x0300 && code <= 0x036F) || (code >= 0x200B && code <= 0x200F) ||
        (code >= 0xFE00 && code <= 0xFE0F)) {
        return 0;
    }
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
                      (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD);
    return wide ? 2 : 1;
}

}  // namespace

size_t TextColumns(std::string_view text) {
    size_t columns = 0;
    while (!text.empty()) {
        const Utf8Char c = DecodeUtf8Char(text);
        // A byte that does not decode (length 0) counts as one column and is stepped over on its
        // own, so the loop always advances.
        columns += c.length == 0 ? 1 : CodeColumns(c.code);
        text.remove_prefix(c.length == 0 ? 1 : c.length);
    }
    return columns;
}

std::string CutToColumns(std::string_view text, size_t columns, bool ellipsis) {
    // Text that already fits is returned whole, so an ellipsis is only ever added to text that was
    // actually cut.
    if (TextColumns(text) <= columns) return std::string(text);
    // Room is kept for the dots. With columns 10 and ellipsis, keep is 7, and 7 + 3 = 10. Below 3
    // columns no dots fit, so the text is simply cut to `columns`.
    const size_t keep = ellipsis && columns >= 3 ? columns - 3 : columns;
    std::string out;
    size_t used = 0;
    while (!text.empty()) {
        const Utf8Char c = DecodeUtf8Char(text);
        const size_t length = c.length == 0 ? 1 : c.length;
        const size_t width = c.length == 0 ? 1 : CodeColumns(c.code);
        // A wide character that would pass the limit is left out whole. With keep 7, used 6 and a
        // width-2 character, the loop stops at 6 columns.
        if (used + width > keep) break;
        out.append(text.substr(0, length));
        used += width;
        text.remove_prefix(length);
    }
    if (ellipsis && columns >= 3) out += "...";
    return out;
}

}  // namespace kv
