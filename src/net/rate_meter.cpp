#include "net/rate_meter.h"

#include <algorithm>

namespace kv {

uint32_t SendAllowance(const RateMeter& meter, size_t queued, uint32_t quantum) {
    if (!meter.upload_limited) return kUnlimitedAllowance;
    uint64_t credit = meter.send_credit > meter.sent ? meter.send_credit - meter.sent : 0;
    uint64_t q = quantum;
    if (queued < q || credit < q) {
        return (queued < q && credit >= queued) ? static_cast<uint32_t>(queued) : 0;
    }
    uint64_t whole = std::min<uint64_t>(queued, credit) / q * q;
    return static_cast<uint32_t>(std::min<uint64_t>(whole, kUnlimitedAllowance));
}

uint32_t ReceiveAllowance(const RateMeter& meter) {
    if (!meter.download_limited) return kUnlimitedAllowance;
    return meter.receive_credit > meter.received ? meter.receive_credit - meter.received : 0;
}

void AccountSent(RateMeter& meter, uint32_t n) {
    meter.sent += n;
    if (!meter.upload_limited) meter.send_credit = meter.sent;
}

void AccountReceived(RateMeter& meter, uint32_t n) {
    meter.received += n;
    if (!meter.download_limited) meter.receive_credit = meter.received;
}

}  // namespace kv
