/*
 * Tests the bandwidth pass, which shares a direction's allowance among entries, and the helpers
 * around it. Each case builds BandwidthEntry values and passes them to BandwidthPass through
 * RunPass, then reads back each entry's credit, limited and resume flags and the bucket that
 * carries over to the next pass. The greedy-sender test feeds each pass's grants into RateMeter
 * and SendAllowance, then feeds the sent counts back into the next pass, as a running loop would.
 * The limits-in-force helpers and the RateLimiter list are checked case by case.
 */
#include "net/bandwidth_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "net/rate_limiter.h"
#include "net/rate_meter.h"

namespace kv {
namespace {

constexpr uint32_t kBig = 1'000'000;  // a capacity that bounds nothing in 200 ms

// Credit and count both default to 1000, so an entry starts with a balance of zero; the idle cases
// pass different values to set a balance (credit minus count).
BandwidthEntry Entry(TransferActivity activity, uint8_t weight, uint32_t capacity,
                     int32_t limiter = -1, uint32_t credit = 1000, uint32_t count = 1000) {
    BandwidthEntry e;
    e.weight = weight;
    e.activity = activity;
    e.capacity = capacity;
    e.credit = credit;
    e.count = count;
    e.limiter = limiter;
    return e;
}
BandwidthEntry Active(uint8_t weight, uint32_t capacity = kBig, int32_t limiter = -1) {
    return Entry(TransferActivity::kActive, weight, capacity, limiter);
}
BandwidthEntry Blocked(uint8_t weight) {
    return Entry(TransferActivity::kBlocked, weight, kBig);
}
BandwidthEntry Idle(uint8_t weight, uint32_t credit, uint32_t count) {
    return Entry(TransferActivity::kIdle, weight, kBig, -1, credit, count);
}

// With the default of 200 ms a pass hands out a fifth of the per-second limit: 10000 gives 2000
// bytes and 10240 gives 2048.
BandwidthPassResult RunPass(BandwidthDirection direction, uint32_t limit, float bucket,
                            const std::vector<BandwidthEntry>& entries,
                            const std::vector<uint32_t>& limiters = {}, uint32_t ms = 200) {
    BandwidthPassInput in;
    in.direction = direction;
    in.ms = ms;
    in.limit = limit;
    in.bucket = bucket;
    in.entries = entries;
    in.limiter_limits = limiters;
    return BandwidthPass(in);
}

// Credit granted to each entry; nullopt where the entry came out unlimited.
std::vector<std::optional<int64_t>> Grants(const std::vector<BandwidthEntry>& entries,
                                           const BandwidthPassResult& r) {
    // A limited entry is reported as its change in credit, so the expected values read as grants
    // (or, when negative, as drains) for that pass.
    std::vector<std::optional<int64_t>> out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!r.grants[i].limited) {
            EXPECT_EQ(r.grants[i].credit, entries[i].credit) << "unlimited keeps its credit";
            out.push_back(std::nullopt);
        } else {
            out.push_back(int64_t{r.grants[i].credit} - int64_t{entries[i].credit});
        }
    }
    return out;
}

using Grant = std::optional<int64_t>;
constexpr Grant kUnlimited = std::nullopt;

struct PassCase {
    std::string name;
    uint32_t limit;
    float bucket;
    std::vector<BandwidthEntry> entries;
    std::vector<uint32_t> limiters;
    std::vector<Grant> grants;
    float bucket_after;
};

TEST(BandwidthPassTest, UploadSharesFollowWeightsCapacitiesAndTorrentLimits) {
    // Traced at 200 ms with a limit of 10240, giving 2048 per pass: weights 3 and 9 get 2048·3/12
    // = 512 and 1536. A bucket of 1000 adds 3048 to share (762, 2286). A bucket of 50000 counts
    // for only one second, 10240, giving 12288 (3072, 9216). Capacity 1000 bounds the weight-3
    // share to 200, and the unused 312 goes to the bucket instead of the other entry. A limit of
    // 100000 gives 20000 per pass, so two equal entries get 10000 each; the torrent caps one at
    // 5000·0.2 = 1000 and 9000 is banked.
    const std::vector<PassCase> cases = {
        {"equal weights split the allowance",
         10000,
         0,
         {Active(1), Active(1), Active(1), Active(1)},
         {},
         {500, 500, 500, 500},
         0},
        {"priority weights 3 and 9", 10240, 0, {Active(3), Active(9)}, {}, {512, 1536}, 0},
        {"leftover of earlier passes is shared by weight",
         10240,
         1000,
         {Active(3), Active(9)},
         {},
         {762, 2286},
         0},
        {"no more than a second is carried over",
         10240,
         50000,
         {Active(3), Active(9)},
         {},
         {3072, 9216},
         0},
        {"capacity bounds a share and the rest waits in the bucket",
         10240,
         0,
         {Active(3, 1000), Active(9)},
         {},
         {200, 1536},
         312},
        {"a sender that would block gets nothing and takes no share",
         10240,
         0,
         {Active(1), Blocked(5)},
         {},
         {2048, 0},
         0},
        {"weight 0 is never limited", 10240, 0, {Active(0)}, {}, {kUnlimited}, 2048},
        {"no global limit and no torrent limit: unlimited",
         0,
         500,
         {Active(3)},
         {},
         {kUnlimited},
         0},
        {"a torrent limit alone is split by capacity",
         0,
         0,
         {Active(1, 10000, 0), Active(1, 30000, 0), Active(1)},
         {5000},
         {250, 750, kUnlimited},
         0},
        {"a torrent without its own limit is unlimited without a global one",
         0,
         0,
         {Active(1, 10000, 0)},
         {0},
         {kUnlimited},
         0},
        {"a torrent limit caps a share of the global limit",
         100000,
         0,
         {Active(1, kBig, 0), Active(1)},
         {5000},
         {1000, 10000},
         9000},
    };
    // All cases are upload passes; download behaviour is checked separately below.
    for (const PassCase& c : cases) {
        BandwidthPassResult r =
            RunPass(BandwidthDirection::kUpload, c.limit, c.bucket, c.entries, c.limiters);
        EXPECT_EQ(Grants(c.entries, r), c.grants) << c.name;
        EXPECT_NEAR(r.bucket, c.bucket_after, 0.01) << c.name;
    }
}

TEST(BandwidthPassTest, TorrentLimitFactorIsItsAllowancePerByteOfCapacity) {
    // Limiter 0 gets 5000·0.2 = 1000 bytes per pass over a capacity sum of 10000 + 30000, giving
    // 0.025 bytes per byte/s of capacity. That is how 250 and 750 came out in the
    // split-by-capacity case above.
    auto r = RunPass(BandwidthDirection::kUpload, 0, 0,
                     {Active(1, 10000, 0), Active(1, 30000, 0), Idle(1, 0, 0)}, {5000, 7000});
    ASSERT_EQ(r.limiter_sums.size(), 2u);
    EXPECT_EQ(r.limiter_sums[0], 40000u);  // idle sockets do not count
    EXPECT_FLOAT_EQ(r.limiter_factors[0], 5000 * 0.2f / 40000);
    EXPECT_EQ(r.limiter_sums[1], 0u);
    EXPECT_FLOAT_EQ(r.limiter_factors[1], 100.0f);  // no active socket: no bound
}

TEST(BandwidthPassTest, IdleUploadersKeepAFloorAndLoseASixteenthOfASurplus) {
    // Balances 50, 200 and 3,200 above what was sent.
    std::vector<BandwidthEntry> entries = {Idle(1, 1050, 1000), Idle(1, 1200, 1000),
                                           Idle(1, 4200, 1000)};
    // Idle entries take no share of the 2048 allowance. Topping up the 50 balance to 200 costs 150
    // from the bucket, the 200 balance is left alone, and the 3200 balance loses 3200/16 = 200,
    // which goes back into the bucket.
    auto r = RunPass(BandwidthDirection::kUpload, 10240, 0, entries);
    EXPECT_EQ(Grants(entries, r), (std::vector<Grant>{150, 0, -200}));
    EXPECT_NEAR(r.bucket, 2048 - 150 + 200, 0.01);

    // Pass after pass a large surplus drains down to the floor and stays there.
    BandwidthEntry e = Idle(1, 16000, 0);
    // The first pass drains 16000 by a sixteenth to 15000. After that the credit may only fall, or
    // be lifted to the floor of 200.
    uint32_t previous = e.credit;
    for (int pass = 0; pass < 100; ++pass) {
        e.credit = RunPass(BandwidthDirection::kUpload, 10240, 0, {e}).grants[0].credit;
        if (pass == 0) {
            EXPECT_EQ(e.credit, 15000u);
        }
        EXPECT_LE(e.credit, std::max(previous, 200u));  // a step below the floor is topped up
        previous = e.credit;
    }
    EXPECT_EQ(e.credit, 200u);
}

TEST(BandwidthPassTest, DownloadSharesFloorsDebtAndResumeBalance) {
    BandwidthPassInput in;
    in.direction = BandwidthDirection::kDownload;
    in.ms = 200;
    in.limit = 10000;

    // Readable sockets share the allowance by weight; the share is not rounded before the
    // capacity bound, so 2,501 bytes per second give 500.2 of 666.7.
    std::vector<BandwidthEntry> entries = {Active(1, 2501), Active(2)};
    in.entries = entries;
    auto r = BandwidthPass(in);
    EXPECT_EQ(Grants(entries, r), (std::vector<Grant>{500, 1333}));
    EXPECT_NEAR(r.bucket, 2000 - 500.2 - 1333.33, 0.01);

    // Sockets with nothing to read: the credit itself is kept at 200 at least, and a surplus
    // drains by a sixteenth.
    entries = {Idle(1, 100, 50), Idle(1, 5000, 1000)};
    // The first entry's credit of 100 is raised to 200 even though its count is only 50. The
    // second has a balance of 4000 and loses 4000/16 = 250.
    in.entries = entries;
    r = BandwidthPass(in);
    EXPECT_EQ(Grants(entries, r), (std::vector<Grant>{100, -250}));

    // A debt is carried for at most one second (upload keeps any debt).
    entries = {Active(1)};
    in.entries = entries;
    // A download debt of 50000 comes back as one second of the limit, -10000. The same debt on
    // upload comes back unchanged.
    in.bucket = -50000;
    EXPECT_NEAR(BandwidthPass(in).bucket, -10000, 0.01);
    EXPECT_NEAR(RunPass(BandwidthDirection::kUpload, 10000, -50000, entries).bucket, -50000, 0.01);

    // A socket reads again once its balance is above 500, or when it is unlimited.
    in.bucket = 0;
    // The capacities bound the grants to 2490·0.2 = 498 and 2510·0.2 = 502, one on each side of
    // the resume threshold of 500. The weight-0 entry resumes because it is unlimited.
    entries = {Entry(TransferActivity::kActive, 1, 2490, -1, 1000, 1000),
               Entry(TransferActivity::kActive, 1, 2510, -1, 1000, 1000),
               Entry(TransferActivity::kActive, 0, 100, -1, 1000, 1000)};
    in.entries = entries;
    r = BandwidthPass(in);
    EXPECT_FALSE(r.grants[0].resume);  // 498 granted
    EXPECT_TRUE(r.grants[1].resume);   // 502 granted
    EXPECT_TRUE(r.grants[2].resume);
}

TEST(BandwidthPassTest, GreedySendersTogetherGetTheLimitOverManyPasses) {
    // Three senders that always have data and send whatever they may, with the once-a-second
    // update every fifth pass. Capacities start small, so early shares are bounded by them;
    // what they leave comes back through the bucket.
    const uint32_t limit = 50 * 1024;
    // Each meter's capacity, credit and sent count feed the next pass, and the pass's grants feed
    // SendAllowance. RateMeterSecondUpdate every fifth pass (five 200 ms passes make a second)
    // lets the capacities grow toward the rates actually sent.
    std::vector<RateMeter> meters(3);
    const uint8_t weights[3] = {1, 3, 9};
    float bucket = 0;
    uint64_t sent_late = 0;
    uint64_t per_sender[3] = {};
    for (int pass = 1; pass <= 50; ++pass) {
        std::vector<BandwidthEntry> entries;
        for (size_t i = 0; i < meters.size(); ++i) {
            BandwidthEntry e = Active(weights[i], meters[i].upload_capacity);
            e.credit = meters[i].send_credit;
            e.count = meters[i].sent;
            entries.push_back(e);
        }
        auto r = RunPass(BandwidthDirection::kUpload, limit, bucket, entries);
        bucket = r.bucket;
        for (size_t i = 0; i < meters.size(); ++i) {
            RateMeter& m = meters[i];
            m.upload_limited = r.grants[i].limited;
            m.send_credit = r.grants[i].credit;
            // A queue of 1 GiB never runs dry, so each sender takes all that its credit allows.
            uint32_t n = SendAllowance(m, 1u << 30);
            m.sent += n;
            if (pass > 25) {
                sent_late += n;
                per_sender[i] += n;
            }
        }
        if (pass % 5 == 0) {
            for (RateMeter& m : meters)
                RateMeterSecondUpdate(m, 1000, true, 500);
        }
    }
    // The last 25 passes are five seconds.
    EXPECT_NEAR(double(sent_late), 5.0 * limit, 0.03 * 5 * limit);
    EXPECT_LT(per_sender[0], per_sender[1]);
    EXPECT_LT(per_sender[1], per_sender[2]);
}

TEST(BandwidthLimitsTest, SlowDownloadRuleLowersTheUploadLimit) {
    struct Case {
        int32_t upload, slow_upload, threshold;
        uint32_t download_average, expected;
    };
    // A download average below a nonzero threshold puts the slow upload limit in force (10239 <
    // 10240 gives 5120; 10240 keeps 0). A threshold of 0 turns the rule off, and a negative upload
    // limit comes out as 0.
    for (Case c : {Case{0, 5120, 10240, 10239, 5120}, Case{0, 5120, 10240, 10240, 0},
                   Case{20480, 5120, 10240, 0, 5120}, Case{20480, 5120, 0, 0, 20480},
                   Case{-5, 0, 0, 0, 0}}) {
        EXPECT_EQ(UploadLimitInForce(c.upload, c.slow_upload, c.threshold, c.download_average),
                  c.expected)
            << c.upload << " " << c.threshold << " " << c.download_average;
    }
}

TEST(BandwidthLimitsTest, AnOverloadedDiskBoundsTheDownloadLimit) {
    struct Case {
        int32_t download;
        uint32_t overload, write_rate, expected;
    };
    // While the disk is overloaded, a positive download limit is lowered to the write rate but
    // never raised (200000 stays 200000). A limit of 0 stays 0 rather than taking the write rate.
    for (Case c : {Case{512000, 3, 300000, 300000}, Case{512000, 0, 300000, 512000},
                   Case{0, 3, 300000, 0}, Case{200000, 3, 300000, 200000},
                   // The write rate is not known yet: keep the configured limit.
                   Case{512000, 3, 0, 512000}}) {
        EXPECT_EQ(DownloadLimitInForce(c.download, c.overload, c.write_rate), c.expected)
            << c.download << " " << c.overload << " " << c.write_rate;
    }
}

// Collects the list in ForEach order so tests can compare both membership and order.
std::vector<RateLimiter*> Members(const RateLimiterList& list) {
    std::vector<RateLimiter*> out;
    list.ForEach([&](RateLimiter& l) { out.push_back(&l); });
    return out;
}

TEST(RateLimiterTest, LinksInOrderAndUnlinksFromAnywhere) {
    RateLimiterList list;
    RateLimiter a, b, c;
    a.Link(list);
    b.Link(list);
    c.Link(list);
    EXPECT_EQ(Members(list), (std::vector<RateLimiter*>{&a, &b, &c}));
    b.Unlink();
    EXPECT_FALSE(b.linked());
    EXPECT_EQ(Members(list), (std::vector<RateLimiter*>{&a, &c}));
    // A limiter that is already linked is moved rather than added twice, so the list still holds
    // two members.
    a.Link(list);  // linking again moves it to the end
    EXPECT_EQ(Members(list), (std::vector<RateLimiter*>{&c, &a}));
    {
        // A limiter destroyed while linked leaves the list; the list counts it as a third member
        // only while it is alive.
        RateLimiter gone;
        gone.Link(list);
        EXPECT_EQ(list.size(), 3u);
    }
    EXPECT_EQ(Members(list), (std::vector<RateLimiter*>{&c, &a}));

    RateLimiter outlives;
    {
        // Destroying a list unlinks its members, so a limiter that outlives the list is not left
        // pointing at it.
        RateLimiterList short_lived;
        outlives.Link(short_lived);
    }
    EXPECT_FALSE(outlives.linked());
}

}  // namespace
}  // namespace kv
