/*
 * Tests the identity values made at start-up: the peer id built from a fixed prefix and three
 * random words, the installation id filled from the system random source or else from words, the
 * seed arithmetic, the random start port and the version texts. Randomness reaches the code under
 * test as function objects, so each test can hand in exact words, count how many were drawn, and
 * check the result byte for byte.
 */
#include "frontend/identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kv {
namespace {

// Hands out the given words in order and counts the draws.
struct Words {
    std::vector<uint32_t> words;
    size_t drawn = 0;
    RandomWordSource Source() {
        // at() throws when more words are drawn than were given, so an extra draw fails the test
        // instead of reading past the vector.
        return [this] { return words.at(drawn++); };
    }
};

TEST(IdentityTest, PeerIdTakesFourBytesFromEachOfThreeWords) {
    // The expected bytes pin down the exact mapping for each word, including the extremes 0 and
    // 0xFFFFFFFF, and prove that three words are drawn and no more.
    Words words{{0, 0xFFFFFFFF, 254}};
    const PeerId id = PeerIdCreate(words.Source());
    const PeerId expected{'-', 'K', 'V', '1', '1', '7', '1', '-',  //
                          1,   1,   1,   1,                        // 0
                          1,   5,   7,   5,                        // 0xFFFFFFFF
                          255, 1,   1,   1};                       // 254
    EXPECT_EQ(id, expected);
    EXPECT_EQ(words.drawn, 3u);
}

TEST(IdentityTest, PeerIdNeverHoldsAZeroByte) {
    // A fixed seed makes the 2000 ids repeatable, so a failing id can be reproduced.
    std::mt19937 gen(7);
    RandomWordSource source = [&gen] { return static_cast<uint32_t>(gen()); };
    for (int i = 0; i < 2000; ++i) {
        const PeerId id = PeerIdCreate(source);
        ASSERT_TRUE(std::equal(kPeerIdPrefix.begin(), kPeerIdPrefix.end(), id.begin()));
        ASSERT_EQ(std::count(id.begin(), id.end(), 0), 0);
    }
}

TEST(IdentityTest, NewInstallIdComesFromTheSystemElseFromThreeRandomWords) {
    const SystemRandomSource system = [](std::span<uint8_t> out) {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>(0xA0 + i);
        return true;
    };
    const SystemRandomSource no_system = [](std::span<uint8_t> out) {
        // Fills the buffer and then reports failure; the expected result shows none of these 0xEE
        // bytes is kept.
        std::fill(out.begin(), out.end(), 0xEE);  // whatever it left must not be used
        return false;
    };

    InstallId id{};
    Words unused{{}};
    InstallIdEnsure(id, system, unused.Source());
    EXPECT_EQ(id[0], 0xA0);
    EXPECT_EQ(id[15], 0xAF);
    EXPECT_EQ(unused.drawn, 0u);

    // Each fallback word is stored low byte first, so 0x04030201 gives 1, 2, 3, 4; three words
    // fill twelve bytes and the last four stay zero.
    InstallId fallback{1, 2, 3, 4, 5, 6, 7, 8};  // bytes 8-15 zero: still a new installation
    Words words{{0x04030201, 0x08070605, 0x0C0B0A09}};
    InstallIdEnsure(fallback, no_system, words.Source());
    const InstallId expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0};
    EXPECT_EQ(fallback, expected);
}

TEST(IdentityTest, ExistingInstallIdIsKept) {
    InstallId id{};
    // A single non-zero byte is enough for the id to count as existing, so neither source is used.
    id[15] = 1;
    const InstallId before = id;
    Words unused{{}};
    InstallIdEnsure(
        id, [](std::span<uint8_t>) { return true; }, unused.Source());
    EXPECT_EQ(id, before);
    EXPECT_EQ(unused.drawn, 0u);
}

TEST(IdentityTest, SeedAddsInThirtyTwoBits) {
    EXPECT_EQ(IdentitySeed(1000, 0x100000005ull, 0x80000001u), 1007u);
    // The sum wraps at 2^32: 0xFFFFFFFF plus 1 gives 0.
    EXPECT_EQ(IdentitySeed(0xFFFFFFFF, 1, 0), 0u);
}

TEST(IdentityTest, RandomStartPortStaysWithin3000And9999) {
    EXPECT_EQ(RandomStartPort(0), 3000);
    EXPECT_EQ(RandomStartPort(1), 3559);  // 0xDEADBEEF mod 7000 + 3000
    EXPECT_EQ(RandomStartPort(2), 5822);  // the product wraps at 2^32
    // The two ends of the range, 3000 and 9999, are both reached, and the loop over a million
    // spread-out ticks checks that nothing falls outside them.
    EXPECT_EQ(RandomStartPort(3001), 9999);
    for (uint32_t tick = 0; tick < 1000000; ++tick) {
        const int32_t port = RandomStartPort(tick * 4099u);
        ASSERT_TRUE(port >= 3000 && port <= 9999) << "tick " << tick * 4099u;
    }
}

TEST(IdentityTest, VersionTexts) {
    const VersionTexts texts = VersionTextsBuild();
    EXPECT_EQ(texts.window_title, "Kavolin 1.1.7");
    EXPECT_EQ(texts.title_with_build, "Kavolin 1.1.7 (build 289)");
}

}  // namespace
}  // namespace kv
