// Gzip-coded HTTP bodies: the RFC 1952 wrapper is read here and only the raw DEFLATE data
// inside goes to zlib, inflated in one go into a buffer of the size the wrapper's trailer
// names. That size is bounded, so a small reply cannot make the program allocate much.
// The CRC-32 is not checked. Pure code, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv {

// The largest inflated body accepted.
inline constexpr size_t kGzipMaxInflated = 262144;
// The longest gzip-coded body that can still inflate within kGzipMaxInflated: DEFLATE never
// grows stored data by more than a few bytes per 64 KiB block, and the wrapper's optional
// fields get 64 KiB.
inline constexpr size_t kGzipMaxCoded = kGzipMaxInflated + 65536 + 1024;

struct GzipWrapper {
    std::span<const uint8_t> deflate;  // the raw DEFLATE data, never empty
    uint32_t inflated_size = 0;        // from the trailer
};

// Reads the wrapper: at least 18 bytes, magic 31 139, method 8, then the optional extra
// field, name, comment and header CRC that the flags announce. Nothing when any of that is
// missing or cut short, or when no DEFLATE data is left before the 8-byte trailer.
std::optional<GzipWrapper> GzipUnwrap(std::span<const uint8_t> body);

// The inflated body; nothing when the wrapper is bad, the size it names exceeds
// kGzipMaxInflated, or the data does not inflate to exactly that size.
std::optional<std::vector<uint8_t>> GzipInflate(std::span<const uint8_t> body);

}  // namespace kv
