/*
 * Implements the pure allocation pass and the two helpers that choose the limit the caller puts
 * into BandwidthPassInput::limit. BandwidthPass first sums the weights and per-limiter capacities
 * of the active rows and turns each limiter's limit into a credit-per-capacity factor. It then
 * walks every row once, computes a signed change h, adds h to the row's credit and subtracts it
 * from the carried bucket.
 */
#include "net/bandwidth_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv {
namespace {

constexpr float kNoLimiterBound = 100.0f;

uint32_t NonNegative(int32_t value) {
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

// The credit after adding h (rounded), kept within 32 bits.
uint32_t AddCredit(uint32_t credit, double h) {
    // h is rounded and the sum clamped to 0 through 2^32-1: credit 10 with h = -25.4 gives 0.
    double sum = static_cast<double>(credit) + std::round(h);
    if (sum <= 0) return 0;
    if (sum >= std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(sum);
}

}  // namespace

BandwidthPassResult BandwidthPass(const BandwidthPassInput& in) {
    const bool upload = in.direction == BandwidthDirection::kUpload;
    const double t = in.ms / 1000.0;
    const size_t limiter_count = in.limiter_limits.size();
    // Limiter indices outside the table count as no limiter.
    auto limiter_of = [&](const BandwidthEntry& e) -> int32_t {
        return e.limiter >= 0 && static_cast<size_t>(e.limiter) < limiter_count ? e.limiter : -1;
    };

    BandwidthPassResult out;
    out.grants.resize(in.entries.size());
    out.limiter_sums.assign(limiter_count, 0);
    out.limiter_factors.assign(limiter_count, kNoLimiterBound);

    // The sockets that want to move data now share the allowance by weight, and each
    // torrent's limit in proportion to capacity.
    uint64_t total_weight = 0;
    for (const BandwidthEntry& e : in.entries) {
        if (e.activity != TransferActivity::kActive) continue;
        total_weight += e.weight;
        int32_t l = limiter_of(e);
        if (l >= 0) out.limiter_sums[static_cast<size_t>(l)] += e.capacity;
    }
    for (size_t i = 0; i < limiter_count; ++i) {
        // Example: a limit of 10000 B/s over 200 ms is 2000 bytes; active capacities summing to
        // 4000 give factor 0.5, so a socket of capacity 1000 may get at most 500.
        if (in.limiter_limits[i] != 0 && out.limiter_sums[i] != 0) {
            out.limiter_factors[i] =
                static_cast<float>(in.limiter_limits[i] * t / out.limiter_sums[i]);
        }
    }

    // Unused allowance carries over for at most a second (and for download, a debt for at
    // most a second too).
    const double limit = in.limit;
    const double allowance = limit * t;
    // With limit 1000 and 200 ms, a bucket of 1500 is cut to 1000, leaving leftover 1000 and
    // bucket 1200; for download a debt of -3000 becomes -1000, leaving leftover 0 and bucket -800.
    double carried = std::min<double>(in.bucket, limit);
    if (!upload) carried = std::max(carried, -limit);
    const double leftover = std::max(carried, 0.0);
    double bucket = carried + allowance;

    for (size_t i = 0; i < in.entries.size(); ++i) {
        const BandwidthEntry& e = in.entries[i];
        BandwidthGrant& g = out.grants[i];
        const int32_t l = limiter_of(e);
        const uint32_t own_limit = l >= 0 ? in.limiter_limits[static_cast<size_t>(l)] : 0;
        // Weight 0, or neither a global nor an own limit: unlimited, so the credit stays as it is
        // and the throttle may be lifted.
        if (e.weight == 0 || (in.limit == 0 && own_limit == 0)) {
            g.limited = false;
            g.credit = e.credit;
            g.resume = true;
            continue;
        }
        g.limited = true;
        const double balance = static_cast<double>(e.credit) - static_cast<double>(e.count);
        const double capacity = e.capacity;
        double h = 0;
        switch (e.activity) {
            case TransferActivity::kIdle:
                if (upload) {
                    // Example with idle_floor 200: balance 50 gives h = 150; balance 320 gives h =
                    // -20, draining the surplus.
                    h = balance <= in.idle_floor ? in.idle_floor - balance : -balance / 16;
                } else {
                    // Example: credit 100, count 0 and floor 200 give max(-6.25, 100) = 100,
                    // restoring the floor.
                    h = std::max(-balance / 16, double(in.idle_floor) - double(e.credit));
                }
                break;
            case TransferActivity::kActive:
                if (in.limit != 0) {
                    const double share = static_cast<double>(e.weight) / total_weight;
                    // Example: weights 3 and 9 active, so share 0.75; with leftover 100, allowance
                    // 200 and capacity 500 over 0.2 s, h = 75 + min(150, 100) = 175.
                    h = share * leftover +
                        (upload ? std::min(std::round(allowance * share), std::round(capacity * t))
                                : std::min(capacity * t, share * allowance));
                } else {
                    // No global limit but an own limiter: four times what the connection carries
                    // in the interval, then bounded by the limiter below.
                    h = capacity * t * 4;
                }
                if (l >= 0) h = std::min(h, capacity * out.limiter_factors[static_cast<size_t>(l)]);
                break;
            case TransferActivity::kBlocked:
                h = 0;
                break;
        }
        g.credit = AddCredit(e.credit, h);
        // Signed, so a count above the credit never resumes.
        g.resume = static_cast<int64_t>(g.credit) - static_cast<int64_t>(e.count) >
                   static_cast<int64_t>(in.resume_balance);
        // Negative h from idle drains adds back to the bucket.
        bucket -= h;
    }

    out.bucket = in.limit == 0 ? 0.0f : static_cast<float>(bucket);
    return out;
}

uint32_t UploadLimitInForce(int32_t upload_limit, int32_t slow_upload_limit,
                            int32_t slow_download_threshold, uint32_t download_average) {
    if (slow_download_threshold > 0 &&
        download_average < static_cast<uint32_t>(slow_download_threshold)) {
        // Example: threshold 10000 with an average of 8000 selects the slow limit; a threshold of
        // 0 or below disables the rule.
        return NonNegative(slow_upload_limit);
    }
    return NonNegative(upload_limit);
}

uint32_t DownloadLimitInForce(int32_t download_limit, uint32_t disk_overload,
                              uint32_t disk_write_rate) {
    uint32_t limit = NonNegative(download_limit);
    // Without a measured write rate there is nothing to throttle to; the configured limit
    // stays, rather than turning into "unlimited" while the disk falls behind.
    if (disk_overload > 0 && disk_write_rate > 0 && limit >= disk_write_rate) {
        return disk_write_rate;
    }
    return limit;
}

}  // namespace kv
