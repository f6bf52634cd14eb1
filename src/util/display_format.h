// The compact texts the views show for sizes, rates, remaining times and dates. Ratios and
// percentages are not here: they are printed with StrFormat's ':' flag.
//
// Each function writes into the caller's buffer, cut to its size; kDisplayTextSize holds the
// longest text. Re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

inline constexpr size_t kDisplayTextSize = 32;

// "9999 bytes" (with_bytes and below 10000), else "9.7 kB", "0.9 MB", "5.0 GB": the unit
// changes at 1000 of the smaller one and the decimal is cut, not rounded. Returns the end of
// the text (its NUL).
char* FormatSize(std::span<char> buffer, bool with_bytes, uint64_t size);

// FormatSize without the bytes form, then "/s". Returns the end of the text.
char* FormatSpeed(std::span<char> buffer, uint64_t bytes_per_second);

// "59s", "59m 59s", "1h 30m", "1d 1h", "1w 0d", rounded to the smaller unit shown, and "inf"
// from 70 days up. Returns the buffer.
char* FormatDuration(std::span<char> buffer, uint32_t seconds);

// The local time in the fixed 24-character form "Thu Jan  1 00:00:00 1970", or "invalid
// date" for a negative time or one the C library cannot convert. Returns the buffer.
char* FormatDate(std::span<char> buffer, int64_t time);

}  // namespace kv
