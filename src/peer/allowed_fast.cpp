#include "peer/allowed_fast.h"

#include <algorithm>
#include <cstring>

#include "util/encoding.h"
#include "util/sha1.h"

namespace kv {

std::vector<uint32_t> AllowedFastSet(uint32_t address, const InfoHash& info_hash,
                                     uint32_t piece_count, size_t count) {
    std::vector<uint32_t> set;
    count = std::min<size_t>(count, piece_count);
    if (count == 0) return set;
    set.reserve(count);
    // x = the /24 network in network order, then the info hash; each round hashes x again
    // and yields five 32-bit draws.
    Sha1Digest x{};
    uint8_t seed[4 + sizeof(InfoHash)];
    WriteBE32(seed, address & 0xFFFFFF00u);
    std::memcpy(seed + 4, info_hash.data(), info_hash.size());
    x = Sha1Hash(seed, sizeof seed);
    // Every round draws five pieces; a set of every piece of a tiny torrent may need many
    // rounds to hit the last one, so the rounds are bounded.
    for (int round = 0; round < 4096 && set.size() < count; ++round) {
        for (size_t i = 0; i < 5 && set.size() < count; ++i) {
            const uint32_t piece = ReadBE32(x.data() + i * 4) % piece_count;
            if (std::find(set.begin(), set.end(), piece) == set.end()) set.push_back(piece);
        }
        x = Sha1Hash(x.data(), x.size());
    }
    return set;
}

}  // namespace kv
