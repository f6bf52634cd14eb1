/*
 * Works in place on the caller's NUL-terminated buffers. The split functions write a NUL over the
 * delimiter and return the rest, which lets StrNextToken walk the tokens; StrDupBytes is the only
 * one that allocates.
 */
#include "util/strings.h"

#include <cstring>

#include "util/memory.h"

namespace kv {

bool StrStartsWith(const char* text, const char* prefix) {
    // strncmp stops at a NUL in text, so a text shorter than the prefix compares unequal, and an
    // empty prefix always matches.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

char* StrSplitAt(char* text, char c) {
    if (text == nullptr || c == '\0') return nullptr;
    char* at = std::strchr(text, c);
    if (at == nullptr) return nullptr;
    *at = '\0';
    return at + 1;
}

char* StrSplitLine(char* text) {
    char* newline = std::strchr(text, '\n');
    if (newline == nullptr) return nullptr;
    // Checking newline != text keeps newline[-1] inside the buffer. "a\r\nb" becomes "a" and "b"
    // is returned.
    if (newline != text && newline[-1] == '\r') newline[-1] = '\0';
    *newline = '\0';
    return newline + 1;
}

char* StrFindOrEnd(char* text, char c) {
    while (*text != '\0' && *text != c)
        ++text;
    return text;
}

const char* StrFindOrEnd(const char* text, char c) {
    return StrFindOrEnd(const_cast<char*>(text), c);
}

char* StrNextToken(char** cursor, char c) {
    char* token = *cursor;
    if (token == nullptr) return nullptr;
    *cursor = StrSplitAt(token, c);
    return token;
}

char* StrTrim(char* text) {
    const char* start = text;
    while (*start == ' ' || *start == '\t')
        ++start;
    size_t length = std::strlen(start);
    while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '\t'))
        --length;
    // memmove, because start lies inside the same buffer as text.
    std::memmove(text, start, length);
    text[length] = '\0';
    return text;
}

void StrCopyBounded(char* destination, const char* source, size_t size) {
    if (size == 0) return;
    const size_t length = source == nullptr ? 0 : strnlen(source, size - 1);
    if (length != 0) std::memcpy(destination, source, length);
    destination[length] = '\0';
}

char* StrCopyEnd(char* destination, const char* source) {
    return stpcpy(destination, source);
}

const char* StrListAt(const char* list, size_t index) {
    for (; index > 0; --index)
        list += std::strlen(list) + 1;
    return list;
}

char* StrDupBytes(const void* bytes, size_t length) {
    auto* text = static_cast<char*>(MemAlloc(length + 1));
    if (length != 0) std::memcpy(text, bytes, length);
    text[length] = '\0';
    return text;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace kv
