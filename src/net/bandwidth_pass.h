// BandwidthPass: one allocation of upload or download credit, as a pure function.
//
// Every 200 ms the network loop hands out credit: the allowance of the limit in force for
// the time that passed, plus what the previous passes left unused (at most one second's
// worth), is split among the active sockets by weight; each share is bounded by what the
// connection can carry in that time, and by its torrent's own limit, which is split among
// the torrent's active connections in proportion to their capacities. Idle sockets are kept
// at a small floor of credit, and a surplus they do not use drains away a sixteenth per pass,
// so that no socket can burst after a long silence.
//
// The function works on plain rows: the caller (bandwidth.cpp) copies the sockets' meters
// into BandwidthEntry rows and the linked limiters' limits into a table, and writes the
// grants back. Units: bytes, bytes per second, milliseconds. Shares and the bucket are
// computed in floating point and rounded only when added to a credit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv {

enum class BandwidthDirection : uint8_t { kUpload, kDownload };

// What a socket is doing at the time of the pass.
enum class TransferActivity : uint8_t {
    // Upload: fewer queued bytes than the activity threshold, or sending held.
    // Download: nothing to read.
    kIdle,
    // Upload: data queued, writable and not held. Download: readable. Only these count
    // towards the shares.
    kActive,
    // Upload only: data queued, but the last send would have blocked; gets nothing.
    kBlocked,
};

struct BandwidthEntry {
    uint8_t weight = 0;  // 0: never limited
    TransferActivity activity = TransferActivity::kIdle;
    uint32_t capacity = 0;  // bytes per second the connection can carry
    uint32_t credit = 0;    // absolute, as in the meter
    uint32_t count = 0;     // bytes moved since the last one-second update
    int32_t limiter = -1;   // row in BandwidthPassInput::limiter_limits, -1 = none
};

struct BandwidthPassInput {
    BandwidthDirection direction = BandwidthDirection::kUpload;
    uint32_t ms = 0;     // since the previous pass
    uint32_t limit = 0;  // the global limit in force, bytes per second; 0 = unlimited
    float bucket = 0;    // what the previous passes left over
    // Idle sockets are topped up to this much credit (upload: the activity threshold, which
    // also makes a socket active; download: the credit floor).
    uint32_t idle_floor = 200;
    // Download: a throttled socket reads again once its balance exceeds this.
    uint32_t resume_balance = 500;
    std::span<const uint32_t> limiter_limits;  // per limiter, this direction; 0 = none
    std::span<const BandwidthEntry> entries;
};

struct BandwidthGrant {
    bool limited = false;  // false: the socket may move anything; its credit is unchanged
    uint32_t credit = 0;   // the new absolute credit
    // Download: the socket may read again (it is unlimited, or its balance is above the
    // resume balance), so a throttle is lifted.
    bool resume = false;
};

struct BandwidthPassResult {
    float bucket = 0;
    std::vector<BandwidthGrant> grants;  // one per entry, in order
    std::vector<uint64_t> limiter_sums;  // capacities of each limiter's active sockets
    std::vector<float> limiter_factors;  // most credit per byte of capacity; 100 = no bound
};

BandwidthPassResult BandwidthPass(const BandwidthPassInput& input);

// The upload limit in force: the configured one, or the slow-download upload limit while
// the rule is on (threshold not 0) and the global download average is below its threshold.
// Arguments in bytes per second; negative limits count as 0 (unlimited).
uint32_t UploadLimitInForce(int32_t upload_limit, int32_t slow_upload_limit,
                            int32_t slow_download_threshold, uint32_t download_average);

// The download limit in force: while the disk is overloaded and the configured limit is at
// least the disk's measured write rate, that rate. An unlimited download stays unlimited,
// and so does a limited one while the write rate is unknown (0).
uint32_t DownloadLimitInForce(int32_t download_limit, uint32_t disk_overload,
                              uint32_t disk_write_rate);

}  // namespace kv
