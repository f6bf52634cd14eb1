// RateMeter: what one socket sent and received, and how much it may move.
//
// Every socket carries one meter. Credits are absolute counts: a socket may send until
// `sent` reaches `send_credit` and receive until `received` reaches `receive_credit`. The
// once-a-second update rebases both (credit - count) when it clears the counters, so a
// balance survives the reset of the counts. A meter that is not limited lets its credits
// follow its counts, so no credit piles up while it is free.
//
// The allocation passes (bandwidth.h) hand out credit and set the limited flags; the peer
// session sets the weights and the limiter (bandwidth_weights.h). Everything here runs on
// the network thread under EngineLock; the user interface reads the averages and
// capacities under the same lock. Units: bytes, bytes per second, milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

class RateLimiter;  // a torrent's own limits (rate_limiter.h)

// What an unlimited socket may move in one go.
inline constexpr uint32_t kUnlimitedAllowance = 268435455;
// Limited sockets send whole quanta of this many bytes (one TCP segment of payload).
inline constexpr uint32_t kSendQuantum = 1460;
// The first credits and capacity estimates of a new meter.
inline constexpr uint32_t kInitialCredit = 512;
// The upload capacity estimate never falls below this rate from a socket that has data
// waiting and may send, or below the smaller one from any other.
inline constexpr uint32_t kBusyUploadFloor = 1000;
inline constexpr uint32_t kIdleUploadFloor = 100;

struct RateMeter {
    uint32_t sent = 0;                          // since the last one-second update
    uint32_t send_credit = kInitialCredit;      // may send until `sent` reaches this
    uint32_t upload_average = 0;                // smoothed, bytes per second
    uint32_t upload_capacity = kInitialCredit;  // what the connection can send per second
    uint32_t received = 0;
    uint32_t receive_credit = kInitialCredit;
    uint32_t download_average = 0;
    uint32_t download_capacity = kInitialCredit;
    uint8_t idle_down = 0;      // whole seconds in a row in which nothing was received (to 255)
    uint8_t idle_up = 0;        // ... nothing was sent
    uint8_t upload_weight = 0;  // share of the upload allowance; 0 = never limited
    uint8_t download_weight = 0;
    bool upload_limited = false;  // the last pass gave this socket upload credit
    bool download_limited = false;
    RateLimiter* limiter = nullptr;  // the torrent's, set by the peer session
};

// Bytes the send pump may send now with `queued` bytes waiting: everything while unlimited;
// otherwise whole quanta within the credit, or a remainder shorter than a quantum at once
// when the credit covers it.
uint32_t SendAllowance(const RateMeter& meter, size_t queued, uint32_t quantum = kSendQuantum);
// Bytes the receive step may read now.
uint32_t ReceiveAllowance(const RateMeter& meter);

// Count n bytes sent (received) by the socket and in the process-wide counters
// (bandwidth.h).
void AccountSent(RateMeter& meter, uint32_t n);
void AccountReceived(RateMeter& meter, uint32_t n);

// n bytes over ms milliseconds as bytes per second (ms 0 counts as 1).
uint32_t PerSecond(uint64_t n, uint32_t ms);
// One step of the smoothed average: (average x 205 + instant x 51) / 256, in integers.
uint32_t SmoothRate(uint32_t average, uint32_t instant);

// The once-a-second update of one meter, ms after the previous one: new averages and
// capacity estimates, credits rebased, counters cleared. `upload_busy`: the socket has data
// queued, may send and is not held. `download_floor`: the least download capacity, before
// the 20 % margin (the network configuration's download minimum).
void RateMeterSecondUpdate(RateMeter& meter, uint32_t ms, bool upload_busy,
                           uint32_t download_floor);

// The rates a view shows: the smoothed averages while bytes moved within the last few
// seconds, 0 once nothing has moved for that long. The averages themselves fall by a fifth a
// second and would read as a speed for half a minute after a transfer stopped; the bandwidth
// passes keep using them.
inline constexpr uint8_t kShownRateIdleSeconds = 3;
inline uint32_t ShownDownloadRate(const RateMeter& m) {
    return m.idle_down >= kShownRateIdleSeconds ? 0 : m.download_average;
}
inline uint32_t ShownUploadRate(const RateMeter& m) {
    return m.idle_up >= kShownRateIdleSeconds ? 0 : m.upload_average;
}

}  // namespace kv
