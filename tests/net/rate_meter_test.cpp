#include "net/rate_meter.h"

#include <gtest/gtest.h>

#include "net/bandwidth_weights.h"
#include "net/rate_limiter.h"

namespace kv {
namespace {

TEST(RateMeterTest, AverageFollowsASteadyRateSecondBySecond) {
    RateMeter m;
    // 10,000 bytes a second, delivered as one second and then as a two-second interval.
    m.received = 10000;
    RateMeterSecondUpdate(m, 1000, false, 500);
    EXPECT_EQ(m.download_average, 1992u);  // 10,000 x 51 / 256
    m.received = 20000;
    RateMeterSecondUpdate(m, 2000, false, 500);
    EXPECT_EQ(m.download_average, 3587u);  // (1,992 x 205 + 10,000 x 51) / 256
    for (int second = 0; second < 60; ++second) {
        m.received = 10000;
        RateMeterSecondUpdate(m, 1000, false, 500);
    }
    // Integer smoothing settles a few bytes short of the rate.
    EXPECT_GE(m.download_average, 9995u);
    EXPECT_LE(m.download_average, 10000u);

    // Silence: the average falls by a fifth per second.
    uint32_t before = m.download_average;
    RateMeterSecondUpdate(m, 1000, false, 500);
    EXPECT_EQ(m.download_average, before * 205 / 256);
}

// A view shows the average while bytes move and 0 once nothing moved for three seconds,
// although the average itself is still far from 0.
TEST(RateMeterTest, TheShownRateStopsWhenTheBytesStop) {
    RateMeter m;
    for (int second = 0; second < 10; ++second) {
        m.received = 68000;
        m.sent = 1000;
        RateMeterSecondUpdate(m, 1000, false, 500);
    }
    EXPECT_EQ(ShownDownloadRate(m), m.download_average);
    EXPECT_EQ(ShownUploadRate(m), m.upload_average);
    for (int second = 1; second <= 3; ++second) {
        RateMeterSecondUpdate(m, 1000, false, 500);
        EXPECT_EQ(ShownDownloadRate(m) == 0, second == 3) << second;
        EXPECT_EQ(ShownUploadRate(m) == 0, second == 3) << second;
    }
    EXPECT_GT(m.download_average, 20000u);
    m.received = 100;  // one block moves again: shown at once
    RateMeterSecondUpdate(m, 1000, false, 500);
    EXPECT_EQ(ShownDownloadRate(m), m.download_average);
    EXPECT_EQ(ShownUploadRate(m), 0u);
}

TEST(RateMeterTest, SmoothingDoesNotWrapAtHighRates) {
    EXPECT_EQ(SmoothRate(100'000'000, 100'000'000), 100'000'000u);
    EXPECT_EQ(SmoothRate(100'000'000, 0), 80'078'125u);
    EXPECT_EQ(PerSecond(uint64_t{4'000'000'000}, 500), 0xFFFFFFFFu);
    EXPECT_EQ(PerSecond(1000, 0), 1'000'000u);
}

TEST(RateMeterTest, CapacityStaysAboveWhatWasSeenAndDecaysToItsFloor) {
    RateMeter m;
    m.received = 10000;
    m.sent = 10000;
    RateMeterSecondUpdate(m, 1000, true, 500);
    // 20 % above the second's rate.
    EXPECT_EQ(m.download_capacity, 12000u);
    EXPECT_EQ(m.upload_capacity, 12000u);

    // Idle seconds: a tenth less each second while the average is low enough.
    RateMeterSecondUpdate(m, 1000, true, 500);
    EXPECT_EQ(m.download_capacity, 10800u);
    for (int second = 0; second < 100; ++second)
        RateMeterSecondUpdate(m, 1000, true, 500);
    EXPECT_EQ(m.download_capacity, 600u);  // the download minimum + 20 %
    EXPECT_EQ(m.upload_capacity, 1200u);   // data waiting to go: 1,000 + 20 %
    for (int second = 0; second < 100; ++second)
        RateMeterSecondUpdate(m, 1000, false, 500);
    EXPECT_EQ(m.upload_capacity, 120u);  // nothing to send: 100 + 20 %
}

TEST(RateMeterTest, SecondUpdateRebasesCreditsSoBalancesSurvive) {
    RateMeter m;
    m.sent = 3000;
    m.send_credit = 5000;
    m.received = 700;
    m.receive_credit = 600;  // spent past its credit: the balance is nothing, not 4 GB
    RateMeterSecondUpdate(m, 1000, false, 500);
    EXPECT_EQ(m.sent, 0u);
    EXPECT_EQ(m.send_credit, 2000u);
    EXPECT_EQ(m.received, 0u);
    EXPECT_EQ(m.receive_credit, 0u);
}

TEST(RateMeterTest, UnlimitedCreditsFollowTheCountsLimitedOnesDoNot) {
    RateMeter m;
    AccountSent(m, 3000);
    AccountReceived(m, 4000);
    EXPECT_EQ(m.send_credit, 3000u);
    EXPECT_EQ(m.receive_credit, 4000u);
    EXPECT_EQ(ReceiveAllowance(m), kUnlimitedAllowance);

    m.upload_limited = m.download_limited = true;
    m.receive_credit = 4500;
    AccountSent(m, 100);
    AccountReceived(m, 200);
    EXPECT_EQ(m.send_credit, 3000u);
    EXPECT_EQ(ReceiveAllowance(m), 300u);
    AccountReceived(m, 400);  // beyond the credit (cannot happen through Receive)
    EXPECT_EQ(ReceiveAllowance(m), 0u);
}

TEST(BandwidthWeightsTest, PriorityInterestAndWhatThePeerGives) {
    struct Case {
        uint8_t priority;
        bool interested;
        uint32_t download_average;
        uint8_t upload, download;
    };
    for (Case c :
         {Case{0, false, 0, 1, 1}, Case{0, true, 0, 3, 3}, Case{1, false, 0, 3, 3},
          Case{1, true, 0, 9, 9}, Case{2, false, 0, 9, 9}, Case{2, true, 0, 27, 27},
          Case{1, true, 12500, 9, 9}, Case{1, true, 12501, 18, 9}, Case{1, true, 25000, 18, 9},
          Case{1, true, 25001, 27, 9}, Case{1, true, 50000, 27, 9}, Case{1, true, 50001, 36, 9},
          Case{2, true, 1'000'000, 108, 27}, Case{7, false, 0, 9, 9}}) {
        BandwidthWeights w = ComputeBandwidthWeights(c.priority, c.interested, c.download_average);
        EXPECT_EQ(w.upload, c.upload) << int(c.priority) << c.interested << c.download_average;
        EXPECT_EQ(w.download, c.download) << int(c.priority) << c.interested;
    }

    RateMeter m;
    RateLimiter limiter;
    m.download_average = 30000;
    SetBandwidthWeights(m, 0, true, &limiter);
    EXPECT_EQ(m.download_weight, 3);
    EXPECT_EQ(m.upload_weight, 9);
    EXPECT_EQ(m.limiter, &limiter);
}

}  // namespace
}  // namespace kv
