/*
 * Sanitize decodes text as UTF-8 with DecodeUtf8Char and replaces each undecodable byte, and each
 * character IsTerminalUnsafe flags, with '?'; everything else is kept byte for byte. TerminalSafe
 * and TerminalSafeLines differ only in whether '\n' survives. PrintLine formats with vsnprintf,
 * passes the result through TerminalSafe, then adds its own newline.
 */
#include "util/terminal_text.h"

#include <cstdarg>

namespace kv {
namespace {

bool PlainAscii(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

std::string Sanitize(std::string_view text, bool keep_line_feeds) {
    // Leading printable ASCII is copied in one piece; text made only of such bytes returns with no
    // per-character work.
    size_t plain = 0;
    while (plain < text.size() && PlainAscii(static_cast<unsigned char>(text[plain])))
        ++plain;
    std::string out(text.substr(0, plain));
    if (plain == text.size()) return out;
    out.reserve(text.size());
    text.remove_prefix(plain);
    while (!text.empty()) {
        if (keep_line_feeds && text.front() == '\n') {
            out += '\n';
            text.remove_prefix(1);
            continue;
        }
        const Utf8Char c = DecodeUtf8Char(text);
        if (c.length == 0 || IsTerminalUnsafe(c.code)) {
            out += '?';
            // An undecodable byte is replaced on its own, so "\xC3(" gives "?(", while a flagged
            // but valid character is replaced as a whole sequence by one '?'.
            text.remove_prefix(c.length == 0 ? 1 : c.length);
            continue;
        }
        out.append(text.substr(0, c.length));
        text.remove_prefix(c.length);
    }
    return out;
}

}  // namespace

Utf8Char DecodeUtf8Char(std::string_view text) {
    if (text.empty()) return {};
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
    // code < min rejects overlong forms: C0 80 decodes to 0, yet two bytes are only used from 0x80
    // upwards.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

bool IsTerminalUnsafe(uint32_t code) {
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return true;
    return code == 0x061C ||                      // Arabic letter mark
           code == 0x200E || code == 0x200F ||    // left-to-right and right-to-left marks
           (code >= 0x2028 && code <= 0x202E) ||  // separators, embeddings, overrides
           (code >= 0x2066 && code <= 0x2069);    // isolates
}

std::string TerminalSafe(std::string_view text) {
    return Sanitize(text, false);
}

std::string TerminalSafeLines(std::string_view text) {
    return Sanitize(text, true);
}

void PrintLine(std::FILE* stream, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // vsnprintf returns the length it needed, and the second pass needs the copy because args is
    // consumed here. A 600-character line grows the string to 601 for the NUL, then trims it back
    // to 600.
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    text = TerminalSafe(text);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace kv
