/*
 * Parses and prints dotted IPv4 text for addresses held as host-order 32-bit values.
 */
#include "util/ipv4.h"

#include <cstdlib>

#include "util/str_format.h"

namespace kv {

uint32_t ParseIPv4(const char* text) {
    if (text == nullptr) return kInvalidIPv4;
    uint32_t address = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(p, &end, 10);
        if (value > 255) return kInvalidIPv4;
        if (*end != (part == 3 ? '\0' : '.')) return kInvalidIPv4;
        address = address << 8 | static_cast<uint32_t>(value);
        p = end + 1;
    }
    return address;
}

char* FormatIPv4(std::span<char> buffer, uint32_t address) {
    StrFormat(buffer.data(), buffer.size(), "%d.%d.%d.%d", address >> 24, (address >> 16) & 255,
              (address >> 8) & 255, address & 255);
    return buffer.data();
}

std::string FormatIPv4(uint32_t address) {
    char text[kIPv4TextSize];
    return FormatIPv4(text, address);
}

const char* FormatIPv4Temp(uint32_t address) {
    // There is one buffer per thread, so calls on different threads do not overwrite each other's
    // text.
    thread_local char text[40];
    return FormatIPv4(text, address);
}

}  // namespace kv
