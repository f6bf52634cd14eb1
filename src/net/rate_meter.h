// RateMeter: what one socket sent and received, and how much it may move.
//
// Every socket carries one meter. Credits are absolute counts: a socket may send until
// `sent` reaches `send_credit` and receive until `received` reaches `receive_credit`; the
// one-second update rebases both (credit - count) when it clears the counters. A meter that
// is not limited lets its credits follow its counts, so no credit piles up while it is free.
//
// The allocation passes that hand out credit (bandwidth.h) and the smoothed averages belong
// to the bandwidth limiter. All of it runs on the network thread under EngineLock; the user
// interface reads the averages under the same lock. Units: bytes and bytes per second.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

struct RateLimiter;  // a torrent's own limits

// What an unlimited socket may move in one go.
inline constexpr uint32_t kUnlimitedAllowance = 268435455;
// Limited sockets send whole quanta of this many bytes (one TCP segment of payload).
inline constexpr uint32_t kSendQuantum = 1460;

struct RateMeter {
    uint32_t sent = 0;
    uint32_t send_credit = 512;
    uint32_t upload_average = 0;
    uint32_t upload_capacity = 512;
    uint32_t received = 0;
    uint32_t receive_credit = 512;
    uint32_t download_average = 0;
    uint32_t download_capacity = 512;
    uint8_t upload_weight = 0;
    uint8_t download_weight = 0;
    bool upload_limited = false;
    bool download_limited = false;
    RateLimiter* limiter = nullptr;
};

// Bytes the send pump may send now with `queued` bytes waiting.
uint32_t SendAllowance(const RateMeter& meter, size_t queued, uint32_t quantum = kSendQuantum);
// Bytes the receive step may read now.
uint32_t ReceiveAllowance(const RateMeter& meter);

void AccountSent(RateMeter& meter, uint32_t n);
void AccountReceived(RateMeter& meter, uint32_t n);

}  // namespace kv
