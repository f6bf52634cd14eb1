/*
 * Derives per-socket send and receive allowances from absolute credits and counts each transfer in
 * the meter and in the process-wide g_bandwidth totals. Once a second it turns the counts into
 * smoothed averages and decaying capacity estimates. Allowances read credit minus count. The
 * second update rebases the credits by that same difference before clearing the counts, so an
 * unspent balance carries over.
 */
#include "net/rate_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "net/bandwidth.h"

namespace kv {
namespace {

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

uint32_t ToU32(double value) {
    // NaN and non-positive values give 0; values at or above the 32-bit maximum saturate instead
    // of overflowing the cast.
    if (!(value > 0)) return 0;
    if (value >= kMaxU32) return kMaxU32;
    return static_cast<uint32_t>(std::lround(value));
}

// The count that is left of a credit once `count` is taken out; never wraps.
uint32_t Rebase(uint32_t credit, uint32_t count) {
    return credit > count ? credit - count : 0;
}

// New capacity: it decays by a tenth per second but stays 20 % above what was seen.
uint32_t NextCapacity(uint32_t capacity, uint32_t seen) {
    // With capacity 10000 and seen 5000, this gives max(9000, 6000) = 9000.
    return ToU32(std::max(capacity * 0.9, seen * 1.2));
}

}  // namespace

uint32_t SendAllowance(const RateMeter& meter, size_t queued, uint32_t quantum) {
    if (!meter.upload_limited) return kUnlimitedAllowance;
    uint64_t credit = Rebase(meter.send_credit, meter.sent);
    uint64_t q = std::max<uint32_t>(quantum, 1);
    // With quantum 1460: queued 500 and credit 600 give 500. Queued 500 and credit 400, or queued
    // 3000 and credit 1000, give 0.
    if (queued < q || credit < q) {
        return (queued < q && credit >= queued) ? static_cast<uint32_t>(queued) : 0;
    }
    // With queued 5000 and credit 4000, this gives 4000 / 1460 x 1460 = 2920.
    uint64_t whole = std::min<uint64_t>(queued, credit) / q * q;
    return static_cast<uint32_t>(std::min<uint64_t>(whole, kUnlimitedAllowance));
}

uint32_t ReceiveAllowance(const RateMeter& meter) {
    if (!meter.download_limited) return kUnlimitedAllowance;
    return Rebase(meter.receive_credit, meter.received);
}

void AccountSent(RateMeter& meter, uint32_t n) {
    meter.sent += n;
    if (!meter.upload_limited) meter.send_credit = meter.sent;
    g_bandwidth.sent_this_second += n;
    g_bandwidth.total_sent += n;
}

void AccountReceived(RateMeter& meter, uint32_t n) {
    meter.received += n;
    if (!meter.download_limited) meter.receive_credit = meter.received;
    g_bandwidth.received_this_second += n;
    g_bandwidth.total_received += n;
}

uint32_t PerSecond(uint64_t n, uint32_t ms) {
    uint64_t rate = n * 1000 / std::max<uint32_t>(ms, 1);
    return static_cast<uint32_t>(std::min<uint64_t>(rate, kMaxU32));
}

// The weights 205/256 and 51/256 sum to 1. Average 1000 and instant 2000 give 307000 >> 8 = 1199.
uint32_t SmoothRate(uint32_t average, uint32_t instant) {
    // 64-bit products: a rate above 20 MB/s would wrap in 32 bits.
    return static_cast<uint32_t>((uint64_t{average} * 205 + uint64_t{instant} * 51) >> 8);
}

void RateMeterSecondUpdate(RateMeter& m, uint32_t ms, bool upload_busy, uint32_t download_floor) {
    uint32_t instant = PerSecond(m.received, ms);
    m.download_average = SmoothRate(m.download_average, instant);
    // The idle counters stop at 255 rather than wrapping to 0, which would let a long-idle socket
    // show its average again.
    m.idle_down = m.received != 0 ? 0 : static_cast<uint8_t>(std::min(m.idle_down + 1, 255));
    m.idle_up = m.sent != 0 ? 0 : static_cast<uint8_t>(std::min(m.idle_up + 1, 255));
    // The rebase must come before clearing: credit 5000 with 3000 received leaves 2000 to spend in
    // the next second.
    m.receive_credit = Rebase(m.receive_credit, m.received);
    m.received = 0;
    m.download_capacity =
        NextCapacity(m.download_capacity, std::max({instant, m.download_average, download_floor}));

    instant = PerSecond(m.sent, ms);
    m.upload_average = SmoothRate(m.upload_average, instant);
    m.send_credit = Rebase(m.send_credit, m.sent);
    m.sent = 0;
    uint32_t floor = upload_busy ? kBusyUploadFloor : kIdleUploadFloor;
    m.upload_capacity =
        NextCapacity(m.upload_capacity, std::max({instant, m.upload_average, floor}));
}

}  // namespace kv
