// The built-in English string block of the user interface (see builtin_strings.cpp).
#pragma once

#include <cstddef>

namespace kv {

extern const char kBuiltinStrings[];
extern const size_t kBuiltinStringsSize;  // including the closing empty entry's NUL

}  // namespace kv
