// Text from outside made harmless for a terminal, and the one way the programs print it.
//
// Names, paths, URLs, tracker messages and log lines come from files and peers anyone may
// have written. Printed raw, an escape sequence in them moves the cursor, clears the screen
// or retitles the window, and a bidirectional override makes a line read other than it is.
// Every such text goes through TerminalSafe before it reaches a terminal, a pipe or a file
// (a pipe today is often a terminal tomorrow, through `less -R` or `cat`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kv {

// One UTF-8 character at the start of the text: its code point and length in bytes. Length 0
// when the bytes there are not a valid, shortest-form character (or the text is empty).
struct Utf8Char {
    uint32_t code = 0;
    size_t length = 0;
};
Utf8Char DecodeUtf8Char(std::string_view text);

// Characters a terminal acts on instead of showing: C0 controls, DEL, C1 controls (U+0080 to
// U+009F, which some terminals take as escapes), the bidirectional marks, embeddings,
// overrides and isolates, and the line and paragraph separators.
bool IsTerminalUnsafe(uint32_t code);

// The text with every unsafe character and every byte that is not part of valid UTF-8
// replaced by '?'. Text that is already safe comes back unchanged.
std::string TerminalSafe(std::string_view text);

// The same, keeping line feeds: for messages of several lines made by the program around
// outside text.
std::string TerminalSafeLines(std::string_view text);

// Formats as printf does, makes the result terminal-safe and writes it with a line feed.
void PrintLine(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kv
