#include "peer/send_hold.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(SendHoldTest, AShorterHoldShortensTheWaitALongerOneNeverExtendsItAndAPieceEndsIt) {
    SendHold hold;
    hold.Apply(WireMessageId::kKeepAlive, /*queue_had_data=*/false);
    EXPECT_TRUE(hold.held);
    EXPECT_EQ(hold.countdown, 5);

    hold.Apply(WireMessageId::kCancel, true);
    EXPECT_EQ(hold.countdown, 1);
    hold.Apply(WireMessageId::kKeepAlive, true);
    EXPECT_EQ(hold.countdown, 1);

    EXPECT_TRUE(hold.Tick());  // one second later the queue goes out
    EXPECT_FALSE(hold.held);
    EXPECT_FALSE(hold.Tick());

    hold.Apply(WireMessageId::kHave, false);
    hold.Apply(WireMessageId::kPiece, true);
    EXPECT_FALSE(hold.held);
    EXPECT_EQ(hold.countdown, 0);
}

// Peers learn of new pieces within a second, so that leechers can trade with each other.
TEST(SendHoldTest, AHaveIsHeldForOneSecond) {
    SendHold hold;
    hold.Apply(WireMessageId::kHave, false);
    EXPECT_TRUE(hold.held);
    EXPECT_TRUE(hold.Tick());
    EXPECT_FALSE(hold.held);
}

// What starts or keeps data flowing leaves at the end of the pass that queued it, and takes
// whatever was held with it.
TEST(SendHoldTest, InterestUnchokeBitfieldAndRequestsAreNeverHeld) {
    for (WireMessageId id :
         {WireMessageId::kInterested, WireMessageId::kNotInterested, WireMessageId::kUnchoke,
          WireMessageId::kChoke, WireMessageId::kBitfield, WireMessageId::kRequest}) {
        SendHold hold;
        hold.Apply(id, false);
        EXPECT_FALSE(hold.held) << static_cast<int>(id);
        hold.Apply(WireMessageId::kHave, false);
        hold.Apply(id, true);
        EXPECT_FALSE(hold.held) << static_cast<int>(id);
        EXPECT_EQ(hold.countdown, 0);
    }
}

TEST(SendHoldTest, QueueAlreadyOnItsWayIsNotHeldBack) {
    SendHold hold;
    hold.Apply(WireMessageId::kKeepAlive, /*queue_had_data=*/true);
    EXPECT_FALSE(hold.held);
    EXPECT_EQ(hold.countdown, 0);

    hold.Apply(WireMessageId::kKeepAlive, false);
    EXPECT_EQ(hold.countdown, 5);
    for (int second = 1; second < 5; ++second)
        EXPECT_FALSE(hold.Tick());
    EXPECT_TRUE(hold.held);
    EXPECT_TRUE(hold.Tick());
    EXPECT_FALSE(hold.held);
}

}  // namespace
}  // namespace kv
