// Random bytes from the kernel, for values that must differ between installations.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

// Fills the whole span from getrandom(). Never blocks: false when the kernel's pool is not yet
// ready or the call is missing, and the span's contents are then unspecified.
[[nodiscard]] bool SystemRandomFill(std::span<uint8_t> out);

}  // namespace kv
