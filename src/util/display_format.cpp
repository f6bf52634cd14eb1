/*
 * Turns byte counts, rates, second counts and Unix times into the short texts the views show. Each
 * function writes into the caller's span through StrFormat, which cuts the text to the span's
 * size. FormatSpeed builds on FormatSize and keeps writing at the end pointer it returns.
 */
#include "util/display_format.h"

#include <time.h>

#include <cstring>

#include "util/str_format.h"

namespace kv {

char* FormatSize(std::span<char> buffer, bool with_bytes, uint64_t size) {
    char* out = buffer.data();
    const size_t capacity = buffer.size();
    if (with_bytes && size < 10000) {
        return out + StrFormat(out, capacity, "%d bytes", static_cast<int>(size));
    }
    // The unit is chosen by comparing with 1000 of the smaller unit, and the value is then split
    // by a power-of-two shift. For example, 10000 bytes is below 1024000, so shift 10 gives whole
    // 9 and tenth (784 * 10) >> 10 = 7, which prints "9.7 kB".
    int shift = 30;
    char unit = 'G';
    if (size < 1000 * 1024) {
        shift = 10;
        unit = 'k';
    } else if (size < 1000 * 1024 * 1024) {
        shift = 20;
        unit = 'M';
    }
    const uint64_t one = uint64_t{1} << shift;
    // The whole part is printed from its low 32 bits.
    const auto whole = static_cast<uint32_t>(size >> shift);
    const auto tenth = static_cast<uint32_t>((size & (one - 1)) * 10 >> shift);
    return out + StrFormat(out, capacity, "%d.%d %cB", whole, tenth, unit);
}

char* FormatSpeed(std::span<char> buffer, uint64_t bytes_per_second) {
    char* end = FormatSize(buffer, false, bytes_per_second);
    const size_t used = static_cast<size_t>(end - buffer.data());
    // The suffix goes at the end of the size text, into what is left of the buffer.
    return end + StrFormat(end, buffer.size() - used, "/s");
}

char* FormatDuration(std::span<char> buffer, uint32_t seconds) {
    char* out = buffer.data();
    const size_t capacity = buffer.size();
    const uint64_t s = seconds;
    if (s >= 6048000) {
        StrFormat(out, capacity, "inf");
    } else if (s < 60) {
        StrFormat(out, capacity, "%ds", static_cast<int>(s));
    } else if (s < 3600) {
        StrFormat(out, capacity, "%dm %ds", static_cast<int>(s / 60), static_cast<int>(s % 60));
    } else if (s < 86400) {
        // Adding half of the smaller unit before dividing rounds it: 5399 s becomes 5429, which is
        // 1 h and 90 % 60 = 30 m.
        StrFormat(out, capacity, "%dh %dm", static_cast<int>((s + 30) / 3600),
                  static_cast<int>((s + 30) / 60 % 60));
    } else if (s < 604800) {
        StrFormat(out, capacity, "%dd %dh", static_cast<int>((s + 1800) / 86400),
                  static_cast<int>((s + 1800) / 3600 % 24));
    } else {
        StrFormat(out, capacity, "%dw %dd", static_cast<int>((s + 43200) / 604800),
                  static_cast<int>((s + 43200) / 86400 % 7));
    }
    return out;
}

char* FormatDate(std::span<char> buffer, int64_t time) {
    const auto t = static_cast<time_t>(time);
    tm local{};
    // asctime_r needs 26 bytes; glibc refuses (null) a year that would not fit them.
    char text[64];
    if (time < 0 || localtime_r(&t, &local) == nullptr || asctime_r(&local, text) == nullptr) {
        StrFormat(buffer.data(), buffer.size(), "invalid date");
        return buffer.data();
    }
    // asctime_r ends its text with a newline, which is cut here.
    text[strcspn(text, "\n")] = '\0';
    StrFormat(buffer.data(), buffer.size(), "%s", text);
    return buffer.data();
}

}  // namespace kv
