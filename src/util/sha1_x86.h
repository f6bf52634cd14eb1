// The SHA-1 block function on the x86 SHA extensions (SHA-NI). Its file is compiled with
// -msha -msse4.1, so it is called only after the processor was checked for them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// Runs `count` 64-byte blocks through the five-word state.
void Sha1BlocksShaNi(uint32_t* state, const uint8_t* blocks, size_t count);

}  // namespace kv
