/*
 * Holds the process-wide bandwidth state and runs the per-direction passes over the socket table.
 * A pass numbers the linked rate limiters, builds one entry per socket that passes the direction's
 * filter, hands them to BandwidthPass, then walks the sockets again with the same filter and order
 * so the nth grant lands on the nth chosen socket; the table must not change between the two
 * walks. BandwidthSecondUpdate advances each socket's meter and the smoothed totals.
 * BandwidthReset levels every established socket's credit with its byte counts whenever a limit is
 * switched on or off.
 */
#include "net/bandwidth.h"

#include "net/net_socket.h"
#include "net/socket_table.h"
#include "settings/net_config.h"

namespace kv {

// Shared by every caller of this file's functions.
Bandwidth g_bandwidth;

namespace {

// Used by the per-second meter update: a socket is sending only when writable, not held, and with
// queued data.
bool SendsNow(const NetSocket& s) {
    return s.HasFlag(kSocketWritable) && !s.HasFlag(kSocketSendHeld) && !s.send_queue.empty();
}

// The upload pass looks at established sockets with a handle, the download pass at
// established sockets that are connected or later (peer closed, end of stream).
bool InUploadPass(const NetSocket& s) {
    return s.HasFlag(kSocketEstablished) && s.handle != kInvalidSocket;
}
bool InDownloadPass(const NetSocket& s) {
    return s.HasFlag(kSocketEstablished) && s.state >= SocketState::kConnected;
}

// Zero or negative settings become 0, e.g. -1 → 0.
uint32_t Threshold(int32_t value) {
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

// Numbers the linked limiters for this pass and collects their limits in one direction.
void GatherLimiters(Bandwidth& bw, BandwidthDirection direction) {
    bw.limiter_limits.clear();
    bw.limiters.ForEach([&](RateLimiter& l) {
        // pass_index is the row into limiter_limits and the result arrays; LimiterRow reads it for
        // the entries.
        l.pass_index = static_cast<int32_t>(bw.limiter_limits.size());
        bw.limiter_limits.push_back(direction == BandwidthDirection::kUpload ? l.upload_limit
                                                                             : l.download_limit);
    });
}

int32_t LimiterRow(const RateMeter& m) {
    // A socket with no limiter, or an unlinked one, gets row -1 and no limiter share.
    return m.limiter != nullptr && m.limiter->linked() ? m.limiter->pass_index : -1;
}

void StoreLimiterResults(Bandwidth& bw, const BandwidthPassResult& result) {
    bw.limiters.ForEach([&](RateLimiter& l) {
        // Relies on ForEach visiting the same limiters, with the same indexes, as GatherLimiters
        // did in this pass.
        size_t row = static_cast<size_t>(l.pass_index);
        l.pass_sum = result.limiter_sums[row];
        l.pass_factor = result.limiter_factors[row];
    });
}

}  // namespace

void BandwidthApplyLimits(Bandwidth& bw, SocketTable& sockets, const NetConfig& config) {
    bool upload_on = config.upload_limit > 0;
    bool download_on = config.download_limit > 0;
    // Only switching a direction on or off resets; a new value for a limit already on keeps
    // buckets and credits.
    if (upload_on == bw.upload_limit_on && download_on == bw.download_limit_on) return;
    BandwidthReset(bw, sockets);
    bw.upload_limit_on = upload_on;
    bw.download_limit_on = download_on;
}

void BandwidthReset(Bandwidth& bw, SocketTable& sockets) {
    bw.upload_bucket = 0;
    bw.download_bucket = 0;
    for (int i = 0; i < sockets.size(); ++i) {
        NetSocket* s = sockets[i];
        if (!s->HasFlag(kSocketEstablished)) continue;
        RateMeter& m = s->meter;
        // Credit set equal to the byte count leaves nothing owed or banked from before.
        m.send_credit = m.sent;
        m.receive_credit = m.received;
        m.upload_capacity = 0;
        m.download_capacity = 0;
    }
}

void BandwidthSecondUpdate(Bandwidth& bw, SocketTable& sockets, const NetConfig& config,
                           uint32_t ms) {
    uint32_t download_floor = Threshold(config.download_minimum);
    for (int i = 0; i < sockets.size(); ++i) {
        NetSocket* s = sockets[i];
        if (!s->HasFlag(kSocketEstablished)) continue;
        RateMeterSecondUpdate(s->meter, ms, SendsNow(*s), download_floor);
    }
    // Averages are taken from this second's totals, which are then zeroed so the next second
    // starts empty.
    bw.upload_average = SmoothRate(bw.upload_average, PerSecond(bw.sent_this_second, ms));
    bw.download_average = SmoothRate(bw.download_average, PerSecond(bw.received_this_second, ms));
    bw.sent_this_second = 0;
    bw.received_this_second = 0;
}

void BandwidthUploadPass(Bandwidth& bw, SocketTable& sockets, const NetConfig& config,
                         uint32_t ms) {
    const uint32_t threshold = Threshold(config.upload_activity_threshold);
    GatherLimiters(bw, BandwidthDirection::kUpload);
    bw.entries.clear();
    for (int i = 0; i < sockets.size(); ++i) {
        const NetSocket& s = *sockets[i];
        if (!InUploadPass(s)) continue;
        const RateMeter& m = s.meter;
        BandwidthEntry e;
        e.weight = m.upload_weight;
        // With a threshold of 1000, a socket with 500 queued bytes counts as idle even if
        // writable.
        if (s.send_queue.size() < threshold || s.HasFlag(kSocketSendHeld)) {
            e.activity = TransferActivity::kIdle;
        } else if (s.HasFlag(kSocketWritable)) {
            e.activity = TransferActivity::kActive;
        } else {
            e.activity = TransferActivity::kBlocked;
        }
        e.capacity = m.upload_capacity;
        e.credit = m.send_credit;
        e.count = m.sent;
        e.limiter = LimiterRow(m);
        bw.entries.push_back(e);
    }

    BandwidthPassInput in;
    in.direction = BandwidthDirection::kUpload;
    in.ms = ms;
    // The upload limit in force also depends on the smoothed download rate, not only on the
    // configured limit.
    in.limit = UploadLimitInForce(config.upload_limit, config.slow_upload_limit,
                                  config.slow_download_threshold, bw.download_average);
    in.bucket = bw.upload_bucket;
    in.idle_floor = threshold;
    in.limiter_limits = bw.limiter_limits;
    in.entries = bw.entries;
    BandwidthPassResult result = BandwidthPass(in);

    size_t row = 0;
    for (int i = 0; i < sockets.size(); ++i) {
        NetSocket& s = *sockets[i];
        if (!InUploadPass(s)) continue;
        // row advances in the same socket order and with the same filter as the entries were
        // built.
        const BandwidthGrant& g = result.grants[row++];
        s.meter.upload_limited = g.limited;
        s.meter.send_credit = g.credit;
    }
    bw.upload_bucket = result.bucket;
    StoreLimiterResults(bw, result);
    // passes and pass_ms are counted by the upload pass only.
    ++bw.passes;
    bw.pass_ms += ms;
}

void BandwidthDownloadPass(Bandwidth& bw, SocketTable& sockets, const NetConfig& config,
                           DiskLoad disk, uint32_t ms) {
    GatherLimiters(bw, BandwidthDirection::kDownload);
    bw.entries.clear();
    for (int i = 0; i < sockets.size(); ++i) {
        const NetSocket& s = *sockets[i];
        if (!InDownloadPass(s)) continue;
        const RateMeter& m = s.meter;
        BandwidthEntry e;
        e.weight = m.download_weight;
        e.activity =
            s.HasFlag(kSocketReadable) ? TransferActivity::kActive : TransferActivity::kIdle;
        e.capacity = m.download_capacity;
        e.credit = m.receive_credit;
        e.count = m.received;
        e.limiter = LimiterRow(m);
        bw.entries.push_back(e);
    }

    BandwidthPassInput in;
    in.direction = BandwidthDirection::kDownload;
    in.ms = ms;
    // The download limit in force also depends on disk overload and the disk's write rate.
    in.limit = DownloadLimitInForce(config.download_limit, disk.overload, disk.write_rate);
    in.bucket = bw.download_bucket;
    in.idle_floor = Threshold(config.download_credit_floor);
    // The same download_minimum setting is the resume balance here and the floor in the per-second
    // update.
    in.resume_balance = Threshold(config.download_minimum);
    in.limiter_limits = bw.limiter_limits;
    in.entries = bw.entries;
    BandwidthPassResult result = BandwidthPass(in);

    size_t row = 0;
    for (int i = 0; i < sockets.size(); ++i) {
        NetSocket& s = *sockets[i];
        if (!InDownloadPass(s)) continue;
        const BandwidthGrant& g = result.grants[row++];
        s.meter.download_limited = g.limited;
        s.meter.receive_credit = g.credit;
        // A throttled socket reads again once it may: Process() picks it up in this pass.
        if (g.resume && s.HasFlag(kSocketReceiveThrottled)) {
            // Clears the throttle and asks for processing in one store.
            s.flags =
                static_cast<uint8_t>((s.flags & ~kSocketReceiveThrottled) | kSocketNeedsProcessing);
        }
    }
    bw.download_bucket = result.bucket;
    StoreLimiterResults(bw, result);
}

}  // namespace kv
