#include "engine/piece_blame.h"

#include <algorithm>

namespace kv {

std::vector<PeerRecord*> CorruptSenders(std::span<const SuspectBlock> suspects,
                                        std::span<const Sha1Digest> good_digests) {
    std::vector<PeerRecord*> blamed;
    size_t failure_start = 0;  // where the current failure's entries begin in `blamed`
    for (size_t i = 0; i < suspects.size(); ++i) {
        const SuspectBlock& s = suspects[i];
        if (i > 0 && s.failure != suspects[i - 1].failure) failure_start = blamed.size();
        // A block the good piece has no digest for cannot be judged.
        if (s.block >= good_digests.size() || s.digest == good_digests[s.block]) continue;
        const auto current = blamed.begin() + static_cast<ptrdiff_t>(failure_start);
        if (std::find(current, blamed.end(), s.sender) == blamed.end()) blamed.push_back(s.sender);
    }
    return blamed;
}

}  // namespace kv
