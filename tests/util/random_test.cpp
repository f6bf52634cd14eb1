#include "util/random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

namespace kv {
namespace {

// The first outputs of MT19937 seeded with 4357 in the early 69069 form, as published with
// that form of the generator and re-derived with an independent implementation.
constexpr uint32_t kFirstOutputsOf4357[] = {3510405877u, 4290933890u, 2191955339u, 564929546u,
                                            152112058u};

TEST(RandomTest, SeedIsMadeOddAndGivesTheKnownSequence) {
    RandomSeed(4356);  // made odd: the same as 4357
    for (uint32_t want : kFirstOutputsOf4357)
        EXPECT_EQ(RandomNext(), want);
}

TEST(RandomTest, UnseededGeneratorStartsFromTheDefaultSeed) {
    // A fresh process, so that no other test has seeded the generator.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(RandomNext() == kFirstOutputsOf4357[0] ? 0 : 1),
                testing::ExitedWithCode(0), "");
}

TEST(RandomTest, TwistAndTemperingMatchTheStandardEngine) {
    // Load std::mt19937 with the same 69069-seeded state; from there both must agree over
    // several twists.
    const uint32_t seed = 0x12345679;
    std::ostringstream state;
    uint32_t word = seed;
    for (int i = 0; i < 624; ++i) {
        state << word << ' ';
        word *= 69069;
    }
    state << 624;  // position: twist before the first output
    std::mt19937 reference;
    std::istringstream(state.str()) >> reference;

    RandomSeed(seed);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(RandomNext(), reference()) << "output " << i;
}

}  // namespace
}  // namespace kv
