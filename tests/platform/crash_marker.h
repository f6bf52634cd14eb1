// The secret a crashing test program keeps on its heap: made from a seed, so that the test can
// look for it in the dump without ever passing the text itself to the program.
#pragma once

#include <cstddef>

namespace kv::test {

inline constexpr size_t kCrashMarkerLength = 48;

inline void CrashMarkerFill(char* out, unsigned seed) {
    unsigned state = seed * 2654435761u + 1;
    for (size_t i = 0; i < kCrashMarkerLength; ++i) {
        state = state * 1103515245u + 12345u;
        out[i] = static_cast<char>('A' + (state >> 16) % 26);
    }
    out[kCrashMarkerLength] = '\0';
}

}  // namespace kv::test
