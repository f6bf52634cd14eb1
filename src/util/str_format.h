// The program's own printf dialect. Every text the program builds goes through it: tracker
// URLs, HTTP heads, log lines, file names, the integers of bencoded files, window texts.
//
// Syntax: '%' [flags] [width] [.precision] [h|l|L] conversion
//   flags      '-' left-justify, '+' sign on non-negative signed numbers, ' ' (accepted, prints
//              nothing), '#' "0"/"0x"/"0X" prefix, '0' zero-pad (also with a precision),
//              ':' fixed point: the precision is the count of digits after an inserted point,
//              so "%:.1d" prints 123 as 12.3 and 5 as 0.5 (ratios and tenths of a percent);
//              without a precision, or with 0, the number prints as it is
//   width      digits, or '*' taking an int (negative means left-justify)
//   precision  digits, or '*' taking an int (negative counts as 0); '.' alone means unset
//   length     'h' 16-bit, 'l' 32-bit (as no modifier), 'L' 64-bit (int64_t / uint64_t)
//   d i        signed decimal            u o x X b   unsigned decimal/octal/hex/HEX/binary
//   c          one character (int)       s           text (const char*); null prints "<NULL>"
//   p          "0x" + at least 8 hex digits
//   U          bytes URL-escaped: letters and digits as they are, everything else "%xx" in
//              lower case; with a precision exactly that many bytes (NULs included), so a
//              20-byte hash goes out with "%.20U"
//   %          one '%'
// Any other conversion character prints nothing.
//
// The formatter never writes past the capacity it is given: it stops at capacity - 1
// characters, always ends the text with a NUL when the capacity is not 0, and returns the
// count of characters written. It never allocates; any thread may call it.
//
// The GCC format attribute cannot be used: %U, %b and the 'L' and ':' forms are not printf's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "util/byte_buffer.h"

namespace kv {

// Formats into out[0, capacity). Returns the characters written, without the NUL. When
// full_length is given it receives the length the whole text would have had.
size_t StrFormatV(char* out, size_t capacity, const char* format, va_list args,
                  size_t* full_length = nullptr);
size_t StrFormat(char* out, size_t capacity, const char* format, ...);

// The same into an array whose size is the capacity.
template <size_t N>
size_t StrFormat(char (&out)[N], const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t written = StrFormatV(out, N, format, args);
    va_end(args);
    return written;
}

// Texts of at most kStrFormatDupLimit - 1 characters (longer ones are cut there).
inline constexpr size_t kStrFormatDupLimit = 8192;
std::string StrFormatDup(const char* format, ...);

// Formats into a per-thread slot and returns it; the text stays valid until the same thread
// calls StrFormatTemp again. Arguments may point into the slot's previous text. At most
// kStrFormatTempLimit - 1 characters.
inline constexpr size_t kStrFormatTempLimit = 4096;
const char* StrFormatTemp(const char* format, ...);

// Appends the formatted text to the buffer, growing it as far as needed, so texts built from
// outside input (announce URLs, HTTP heads) are never cut. Returns the characters appended.
size_t BufAppendFormat(ByteBuffer& buffer, const char* format, ...);

}  // namespace kv
