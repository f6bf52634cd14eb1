// The fast extension's allowed fast set: pieces a peer may request and be served while we
// choke it, so that a newcomer with nothing to trade gets its first pieces without waiting
// for an unchoke.
//
// The set is derived from the peer's address (its /24, so that one host cannot collect
// several sets through neighbouring addresses) and the info hash, in the way every client
// of the extension computes it: a peer reconnecting gets the same pieces, and two clients
// choking the same peer tend to offer it the same ones.
//
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/identifiers.h"

namespace kv {

// Pieces we offer each fast peer we choke.
inline constexpr size_t kAllowedFastOffered = 10;
// Pieces of a peer's allowed fast messages we keep; more is advice we do not need.
inline constexpr size_t kAllowedFastKept = 32;

// The first `count` pieces (fewer when the torrent has fewer) of the allowed fast set of the
// peer at `address` (IPv4, host order) for a torrent of `piece_count` pieces, in order and
// without repeats.
std::vector<uint32_t> AllowedFastSet(uint32_t address, const InfoHash& info_hash,
                                     uint32_t piece_count, size_t count);

}  // namespace kv
