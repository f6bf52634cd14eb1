// Bandwidth: the process-wide allocation state and the network loop's bandwidth duties.
//
// The network loop, every time at least 200 ms have passed (NetworkThread::RunDuties):
//   1. BandwidthApplyLimits: a global upload or download limit that changed between zero
//      and non-zero since the last look resets the allocation (BandwidthReset), so that no
//      socket starts out with credit stored up under the old regime;
//   2. the send pump of every socket that may send;
//   3. once a second BandwidthSecondUpdate, with the milliseconds since the last one;
//   4. BandwidthUploadPass and BandwidthDownloadPass with the milliseconds since the
//      previous pass. They gather the sockets' meters into plain rows, run the pure
//      allocation (bandwidth_pass.h) and write the grants back; the download pass lifts the
//      receive throttle (kSocketReceiveThrottled) of every socket that may read again.
//
// The limits come from the NetConfig in force (settings/net_config.h) and, for download,
// from the disk thread's overload countdown and write rate (DiskLoad). Weights and limiters
// reach the passes through each socket's RateMeter (bandwidth_weights.h, rate_limiter.h);
// the send-held and readable/writable flags through NetSocket::flags.
//
// Threads: everything here runs on the network thread under EngineLock, and EngineLock
// holders (the choker, the status bar, the speed graph) read the global averages.
// Units: bytes, bytes per second, milliseconds.
#pragma once

#include <cstdint>
#include <vector>

#include "net/bandwidth_pass.h"
#include "net/rate_limiter.h"

namespace kv {

class SocketTable;
struct NetConfig;

// What the disk thread reports (storage/disk_thread.h): engine seconds left in the
// overloaded state (0 = not overloaded) and the bytes per second it absorbs (0 = unknown).
struct DiskLoad {
    uint32_t overload = 0;
    uint32_t write_rate = 0;
};

struct Bandwidth {
    // Allowance carried from pass to pass, at most one second of the limit.
    float upload_bucket = 0;
    float download_bucket = 0;
    // Bytes since the last one-second update, and all time.
    uint64_t sent_this_second = 0;
    uint64_t received_this_second = 0;
    uint64_t total_sent = 0;
    uint64_t total_received = 0;
    // Smoothed global rates, bytes per second.
    uint32_t upload_average = 0;
    uint32_t download_average = 0;
    // The limiters of every torrent (rate_limiter.h).
    RateLimiterList limiters;

    // Whether the global limits were on when last looked at (BandwidthApplyLimits).
    bool upload_limit_on = false;
    bool download_limit_on = false;
    // Allocation rounds run (each an upload and a download pass) and the milliseconds
    // they covered.
    uint64_t passes = 0;
    uint64_t pass_ms = 0;

    // Rows reused from pass to pass.
    std::vector<BandwidthEntry> entries;
    std::vector<uint32_t> limiter_limits;
};

// The state of the process. Guarded by EngineLock.
extern Bandwidth g_bandwidth;

// Resets the allocation when the configured upload or download limit changed between zero
// and non-zero since the last call.
void BandwidthApplyLimits(Bandwidth& bw, SocketTable& sockets, const NetConfig& config);
// Both buckets empty; every established socket's credits equal its counts and its capacity
// estimates start again from 0.
void BandwidthReset(Bandwidth& bw, SocketTable& sockets);

void BandwidthSecondUpdate(Bandwidth& bw, SocketTable& sockets, const NetConfig& config,
                           uint32_t ms);
void BandwidthUploadPass(Bandwidth& bw, SocketTable& sockets, const NetConfig& config, uint32_t ms);
void BandwidthDownloadPass(Bandwidth& bw, SocketTable& sockets, const NetConfig& config,
                           DiskLoad disk, uint32_t ms);

}  // namespace kv
