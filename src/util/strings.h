// Helpers on NUL-terminated byte texts, most of them cutting the caller's buffer in place so
// the line and token parsers need no copies. Re-entrant. Texts returned new come from
// MemAlloc and are released with MemFree.
#pragma once

#include <cstddef>
#include <string_view>

namespace kv {

// True when the text begins with every character of the prefix (case-sensitive).
bool StrStartsWith(const char* text, const char* prefix);
inline bool StrStartsWith(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

// Puts a NUL at the first `c` and returns the text after it; null (nothing changed) when the
// character is absent or the text is null.
char* StrSplitAt(char* text, char c);

// Cuts the text at its first '\n' (and a '\r' just before it); returns the next line, or null
// when there is no '\n'.
char* StrSplitLine(char* text);

// The first `c`, or the terminating NUL.
char* StrFindOrEnd(char* text, char c);
const char* StrFindOrEnd(const char* text, char c);

// Returns the token at *cursor, cut at the next `c`, and moves *cursor past that `c`; after
// the last token *cursor is null. A null *cursor gives null.
char* StrNextToken(char** cursor, char c);

// Removes spaces and tabs at both ends, moving the rest to the start of the buffer. Returns
// the text.
char* StrTrim(char* text);

// Copies at most size - 1 characters and always ends with a NUL; size 0 writes nothing. A
// null source gives an empty text.
void StrCopyBounded(char* destination, const char* source, size_t size);

// Copies the source with its NUL and returns the destination's new NUL, for chaining.
char* StrCopyEnd(char* destination, const char* source);

// In texts stored one after another, each with its NUL, the one with the given index.
const char* StrListAt(const char* list, size_t index);

// A new text of the bytes followed by a NUL (release with MemFree).
char* StrDupBytes(const void* bytes, size_t length);

}  // namespace kv
