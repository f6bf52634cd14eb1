// Byte-level encodings shared by the wire, tracker and HTTP code: URL unescaping, Base64,
// big-endian integers and the bit order of piece bitfields. URL escaping is the %U
// conversion of StrFormat. All functions are re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// In place: '+' becomes a space and "%xx" (two hex digits, either case) the byte they spell.
// A '%' not followed by two hex digits stays as it is. Returns the new length; the text is
// NUL-terminated again.
size_t UrlUnescape(char* text);
void UrlUnescape(std::string& text);
// The same as a copy; with `plus_is_space` false a '+' stays a '+' (as in a magnet link's
// info hash, trackers and peers, where only the name is form-encoded).
std::string UrlUnescaped(std::string_view text, bool plus_is_space);

// The value of one hex digit (either case), or -1.
int HexDigitValue(char c);

// Standard Base64 with '=' padding and no line breaks.
std::string Base64Encode(const void* bytes, size_t length);
inline std::string Base64Encode(std::string_view bytes) {
    return Base64Encode(bytes.data(), bytes.size());
}

// Network byte order at any alignment.
inline uint32_t ReadBE32(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint16_t ReadBE16(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline void WriteBE32(void* at, uint32_t value) {
    auto* p = static_cast<uint8_t*>(at);
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}
inline void WriteBE16(void* at, uint16_t value) {
    auto* p = static_cast<uint8_t*>(at);
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Little-endian at any alignment: the byte order of the stored formats that came from x86
// (language packs, the part file's index, packed settings) and of gzip's trailer.
inline uint32_t ReadLE32(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t ReadLE16(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void WriteLE32(void* at, uint32_t value) {
    auto* p = static_cast<uint8_t*>(at);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}
inline void WriteLE16(void* at, uint16_t value) {
    auto* p = static_cast<uint8_t*>(at);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Copies count bytes with the 8 bits of each byte in reverse order (bit 7 becomes bit 0):
// the wire's bitfield order (first piece in the top bit) against the in-memory order (first
// piece in the bottom bit). Destination and source may be the same buffer.
void ReverseBitsCopy(void* destination, const void* source, size_t count);

}  // namespace kv
