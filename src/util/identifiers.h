// The 20-byte identifiers of the protocol: a torrent's info hash (SHA-1 of its raw "info"
// value) and a peer's id (ours begins with "-KV1171-").
#pragma once

#include <array>
#include <cstdint>

#include "util/sha1.h"

namespace kv {

using InfoHash = Sha1Digest;
using PeerId = std::array<uint8_t, 20>;

}  // namespace kv
