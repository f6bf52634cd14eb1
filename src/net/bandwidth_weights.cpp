#include "net/bandwidth_weights.h"

#include <algorithm>

namespace kv {
namespace {

// Download weight by priority (low, normal, high): not interested, interested.
constexpr uint8_t kDownloadWeights[3][2] = {{1, 3}, {3, 9}, {9, 27}};

// What the peer gives us, bytes per second, and the upload multiplier from each step up.
uint8_t UploadMultiplier(uint32_t download_average) {
    if (download_average > 50000) return 4;
    if (download_average > 25000) return 3;
    if (download_average > 12500) return 2;
    return 1;
}

}  // namespace

BandwidthWeights ComputeBandwidthWeights(uint8_t priority, bool interested,
                                         uint32_t download_average) {
    uint8_t download = kDownloadWeights[std::min<uint8_t>(priority, 2)][interested ? 1 : 0];
    return {static_cast<uint8_t>(download * UploadMultiplier(download_average)), download};
}

void SetBandwidthWeights(RateMeter& meter, uint8_t priority, bool interested,
                         RateLimiter* limiter) {
    BandwidthWeights w = ComputeBandwidthWeights(priority, interested, meter.download_average);
    meter.upload_weight = w.upload;
    meter.download_weight = w.download;
    meter.limiter = limiter;
}

}  // namespace kv
