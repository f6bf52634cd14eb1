/*
 * Builds the identity values and version texts from random and clock inputs given as arguments.
 * Start-up seeds the generator with IdentitySeed before InstallIdEnsure and PeerIdCreate draw from
 * it.
 */
#include "frontend/identity.h"

#include <algorithm>

#include "util/str_format.h"

namespace kv {

uint32_t IdentitySeed(uint32_t process_id, uint64_t monotonic_nanos, uint32_t tick_count) {
    return process_id + static_cast<uint32_t>(monotonic_nanos) + 2u * tick_count;
}

PeerId PeerIdCreate(const RandomWordSource& random_next) {
    PeerId id{};
    std::copy(kPeerIdPrefix.begin(), kPeerIdPrefix.end(), id.begin());
    uint32_t r = 0;
    for (size_t i = kPeerIdPrefix.size(); i < id.size(); ++i) {
        // A new word is drawn at indexes 8, 12 and 16, one word for each four bytes. For example r
        // = 256 gives bytes 2 (256 mod 255 + 1), 2 (r is now 1), then 1 and 1. The +1 keeps every
        // byte non-zero.
        if (i % 4 == 0) r = random_next();
        id[i] = static_cast<uint8_t>(r % 255 + 1);
        r /= 255;
    }
    return id;
}

void InstallIdEnsure(InstallId& id, const SystemRandomSource& system_random,
                     const RandomWordSource& random_next) {
    // The fallback below writes bytes 0..11 only, so bytes 12..15 keep the zeros that made the id
    // count as new.
    const bool is_new = std::all_of(id.begin() + 8, id.end(), [](uint8_t b) { return b == 0; });
    if (!is_new) return;
    InstallId fresh{};
    if (system_random && system_random(fresh)) {
        id = fresh;
        return;
    }
    for (size_t word = 0; word < 3; ++word) {
        const uint32_t r = random_next();
        for (size_t b = 0; b < 4; ++b)
            id[word * 4 + b] = static_cast<uint8_t>(r >> (8 * b));
    }
}

int32_t RandomStartPort(uint32_t tick_count) {
    // The product wraps modulo 2^32 before the modulo 7000. For example tick 0 gives 3000.
    return static_cast<int32_t>(tick_count * 0xDEADBEEFu % 7000u + 3000u);
}

VersionTexts VersionTextsBuild() {
    char title[64];
    const size_t n = StrFormat(title, "Kavolin %d.%d", kVersionMajor, kVersionMinor);
    // n is taken as the length of "Kavolin 1.1", so the patch number is written right after it
    // into the space left.
    StrFormat(title + n, sizeof title - n, ".%d", kVersionPatch);
    char with_build[96];
    StrFormat(with_build, "%s (build %d)", title, kBuildNumber);
    return {title, with_build};
}

}  // namespace kv
