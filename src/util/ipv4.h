// Dotted IPv4 text. An address is a 32-bit value in host order with the first dotted part in
// the top byte: "1.2.3.4" is 0x01020304.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kv {

// The failure value of ParseIPv4; 255.255.255.255 cannot be told from it and callers treat
// both alike.
inline constexpr uint32_t kInvalidIPv4 = 0xFFFFFFFF;

// Exactly four parts separated by '.', each read as strtoul reads base 10 (leading blanks
// allowed, an empty part is 0), each at most 255, the fourth ending the text. A null text
// gives kInvalidIPv4.
uint32_t ParseIPv4(const char* text);
inline uint32_t ParseIPv4(const std::string& text) {
    return ParseIPv4(text.c_str());
}

// Whether a peer may be dialled at the address at all: false for "this network"
// (0.0.0.0/8, which reaches this machine), multicast (224.0.0.0/4) and the reserved block
// 240.0.0.0/4 with the broadcast address. Peer lists come from anyone; these would send
// connection attempts to a group, to everyone on the link or back to ourselves.
constexpr bool IsUnicastIPv4(uint32_t address) {
    const uint32_t top = address >> 24;
    return top != 0 && top < 224;
}

// Room for the longest text with its NUL.
inline constexpr size_t kIPv4TextSize = 16;

// Writes "a.b.c.d" (cut to the buffer's size) and returns the buffer.
char* FormatIPv4(std::span<char> buffer, uint32_t address);
std::string FormatIPv4(uint32_t address);
// The text in a per-thread buffer, valid until the same thread's next call.
const char* FormatIPv4Temp(uint32_t address);

}  // namespace kv
