#include "cli/cli_text_width.h"

#include <cstdint>

namespace kv {
namespace {

// One UTF-8 character at the start of text: its code point and length; length 0 when the
// bytes are not a valid, shortest-form character.
struct Char {
    uint32_t code = 0;
    size_t length = 0;
};

Char DecodeOne(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return {b0, 1};
    size_t length = 0;
    uint32_t code = 0;
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, code = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, code = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, code = b0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length) return {};
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return {};
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

bool IsControl(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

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

std::string TerminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Char c = DecodeOne(text);
        if (c.length == 0 || IsControl(c.code)) {
            out += '?';
            text.remove_prefix(c.length == 0 ? 1 : c.length);
            continue;
        }
        out.append(text.substr(0, c.length));
        text.remove_prefix(c.length);
    }
    return out;
}

size_t TextColumns(std::string_view text) {
    size_t columns = 0;
    while (!text.empty()) {
        const Char c = DecodeOne(text);
        columns += c.length == 0 ? 1 : CodeColumns(c.code);
        text.remove_prefix(c.length == 0 ? 1 : c.length);
    }
    return columns;
}

std::string CutToColumns(std::string_view text, size_t columns, bool ellipsis) {
    if (TextColumns(text) <= columns) return std::string(text);
    const size_t keep = ellipsis && columns >= 3 ? columns - 3 : columns;
    std::string out;
    size_t used = 0;
    while (!text.empty()) {
        const Char c = DecodeOne(text);
        const size_t length = c.length == 0 ? 1 : c.length;
        const size_t width = c.length == 0 ? 1 : CodeColumns(c.code);
        if (used + width > keep) break;
        out.append(text.substr(0, length));
        used += width;
        text.remove_prefix(length);
    }
    if (ellipsis && columns >= 3) out += "...";
    return out;
}

}  // namespace kv
