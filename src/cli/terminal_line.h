// A line typed at the terminal, read through stdio: the command-line program asks its few
// questions this way, and leaving iostreams out spares every run their start-up (the locale
// tables they set up stay untouched in memory).
#pragma once

#include <optional>
#include <string>

namespace kv {

// The next line of standard input without its line end; nullopt at the end of the input or
// on an error.
std::optional<std::string> ReadStdinLine();

}  // namespace kv
