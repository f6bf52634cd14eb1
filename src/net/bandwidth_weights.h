// Bandwidth weights: each peer connection's share of the global allowances.
//
// The download weight follows the torrent's bandwidth priority (0 low, 1 normal, 2 high) and
// whether we are interested in the peer; the upload weight is the download weight raised by
// what the peer gives us (its download average towards us), so peers that give more get
// more. HTTP and tracker connections keep weight 0 and are never limited.
//
// The peer session calls SetBandwidthWeights at handshake completion, on every change of
// interest and in its per-second step; a change of the torrent's bandwidth priority calls it
// for every connection of the torrent. Network thread, EngineLock held.
#pragma once

#include <cstdint>

#include "net/rate_meter.h"

namespace kv {

struct BandwidthWeights {
    uint8_t upload = 0;
    uint8_t download = 0;
};

// Priorities above high count as high.
BandwidthWeights ComputeBandwidthWeights(uint8_t priority, bool interested,
                                         uint32_t download_average);

// Sets the meter's weights from its own download average, and its limiter (the torrent's).
void SetBandwidthWeights(RateMeter& meter, uint8_t priority, bool interested, RateLimiter* limiter);

}  // namespace kv
