/*
 * Reads one line from standard input with POSIX getline and strips any trailing '\n' and '\r'
 * characters.
 */
#include "cli/terminal_line.h"

#include <cstdio>
#include <cstdlib>

namespace kv {

std::optional<std::string> ReadStdinLine() {
    char* buffer = nullptr;
    size_t capacity = 0;
    const ssize_t n = ::getline(&buffer, &capacity, stdin);
    std::optional<std::string> line;
    if (n >= 0) {
        line.emplace(buffer, static_cast<size_t>(n));
        while (!line->empty() && (line->back() == '\n' || line->back() == '\r'))
            line->pop_back();
    }
    // Freed on every path, because getline may allocate even when it fails.
    std::free(buffer);
    return line;
}

}  // namespace kv
