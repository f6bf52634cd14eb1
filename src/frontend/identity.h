// The program's identity values and version texts.
//
// PeerId: 20 bytes made once per run, "-KV1171-" followed by twelve random bytes in 1..255.
// InstallId: 16 bytes kept in the settings (`gu`), made at the first start.
// Both are made on the start-up thread before the network thread exists. The functions here are
// pure: the random source, the system's random bytes and the clock readings come in as
// arguments, so every result can be checked exactly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "util/identifiers.h"

namespace kv {

inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 1;
inline constexpr int kVersionPatch = 7;
inline constexpr int kBuildNumber = 289;
inline constexpr std::string_view kPeerIdPrefix = "-KV1171-";

using InstallId = std::array<uint8_t, 16>;

// The next 32-bit word of the program's random generator (RandomNext).
using RandomWordSource = std::function<uint32_t()>;
// Fills the span with bytes from the system; false when it cannot.
using SystemRandomSource = std::function<bool(std::span<uint8_t>)>;

// The random generator's seed: process id + low 32 bits of the monotonic clock in nanoseconds
// + 2 x the millisecond tick count, in 32-bit arithmetic.
uint32_t IdentitySeed(uint32_t process_id, uint64_t monotonic_nanos, uint32_t tick_count);

// "-KV1171-", then for bytes 8..19: at every index that is a multiple of 4 a new word r is
// drawn; each byte is r mod 255 + 1 and r is then divided by 255.
PeerId PeerIdCreate(const RandomWordSource& random_next);

// A new installation has bytes 8..15 all zero: it gets 16 bytes from the system, or, when the
// system has none to give, three random words in its first 12 bytes (little-endian). An id
// already made is left as it is.
void InstallIdEnsure(InstallId& id, const SystemRandomSource& system_random,
                     const RandomWordSource& random_next);

// The listening port chosen when `rand_port_on_start` is set: (tick x 0xDEADBEEF mod 2^32)
// mod 7000 + 3000, so always within 3000..9999.
int32_t RandomStartPort(uint32_t tick_count);

struct VersionTexts {
    std::string window_title;      // "Kavolin 1.1.7"
    std::string title_with_build;  // "Kavolin 1.1.7 (build 289)"
};
VersionTexts VersionTextsBuild();

}  // namespace kv
