/*
 * Implements URL unescaping (in place and as a copy), Base64 encoding and bit-reversed copying.
 * The bit reversal uses a 256-entry table built at compile time.
 */
#include "util/encoding.h"

#include <array>
#include <cstring>

namespace kv {
namespace {

constexpr std::array<uint8_t, 256> MakeReversedBits() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            // Bit b of the index becomes bit 7 - b of the entry, so 0x01 maps to 0x80 and 0x06
            // maps to 0x60.
            if (i & (1u << bit)) reversed |= 0x80u >> bit;
        }
        table[i] = static_cast<uint8_t>(reversed);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kReversedBits = MakeReversedBits();

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

size_t UrlUnescape(char* text) {
    char* out = text;
    // The write pointer never passes the read pointer, because each step writes one byte for every
    // one or three it reads, so the text can be rewritten in place. in[1] is tested for NUL before
    // in[2] is read, so a '%' near the end never reads past the terminator.
    for (const char* in = text; *in != '\0';) {
        if (*in == '+') {
            *out++ = ' ';
            ++in;
        } else if (*in == '%' && in[1] != '\0' && in[2] != '\0' && HexDigitValue(in[1]) >= 0 &&
                   HexDigitValue(in[2]) >= 0) {
            *out++ = static_cast<char>(HexDigitValue(in[1]) << 4 | HexDigitValue(in[2]));
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

void UrlUnescape(std::string& text) {
    text.resize(UrlUnescape(text.data()));
}

std::string UrlUnescaped(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // i + 2 < size makes sure both digits lie inside the view; a trailing "%4" is copied as it
        // is.
        if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) << 4 | HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += plus_is_space && c == '+' ? ' ' : c;
        }
    }
    return out;
}

std::string Base64Encode(const void* bytes, size_t length) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const size_t left = length - i;
        // Up to three bytes fill a 24-bit group, with missing bytes taken as zero. One byte 0x4D
        // gives 0x4D0000, which yields indices 19 and 16 and two pads: "TQ==".
        const uint32_t group = uint32_t{in[i]} << 16 | (left > 1 ? uint32_t{in[i + 1]} << 8 : 0) |
                               (left > 2 ? uint32_t{in[i + 2]} : 0);
        out += kBase64[group >> 18];
        out += kBase64[(group >> 12) & 63];
        out += left > 1 ? kBase64[(group >> 6) & 63] : '=';
        out += left > 2 ? kBase64[group & 63] : '=';
    }
    return out;
}

void ReverseBitsCopy(void* destination, const void* source, size_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < count; ++i)
        out[i] = kReversedBits[in[i]];
}

}  // namespace kv
