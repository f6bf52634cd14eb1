/*
 * Checks SHA-1 against the FIPS 180 vectors on both the automatic and the portable path, hashing
 * both in one call and in pieces. A second test checks that the automatic path gives the portable
 * path's digest on random data split at random places. That comparison is skipped when
 * Sha1HasHardwarePath reports no SHA extensions, since both paths would then be the same code.
 */
#include "util/sha1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

// Lower-case hex, high nibble first, so digests compare with the published strings; byte 0xa9
// gives "a9".
std::string Hex(const Sha1Digest& d) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// Both paths; on a processor without the SHA extensions kAuto is the portable path again.
class Sha1PathTest : public testing::TestWithParam<Sha1Path> {};

TEST_P(Sha1PathTest, Fips180Vectors) {
    const Sha1Path path = GetParam();
    EXPECT_EQ(Hex(Sha1Hash("", path)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Hex(Sha1Hash("abc", path)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(Sha1Hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", path)),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Hex(Sha1Hash(std::string(1'000'000, 'a'), path)),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

    // The million 'a's again, added in pieces that straddle block boundaries.
    Sha1 sha(path);
    const std::string chunk(999, 'a');
    size_t added = 0;
    // 1,000,000 / 999 gives 1001 whole chunks (999,999 bytes), so the last Update adds the single
    // remaining byte. Because 999 is not a multiple of the 64-byte block, the chunks end at many
    // different offsets within a block.
    for (; added + chunk.size() <= 1'000'000; added += chunk.size())
        sha.Update(chunk);
    sha.Update(std::string(1'000'000 - added, 'a'));
    EXPECT_EQ(Hex(sha.Final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Final() starts over.
    sha.Update("abc");
    EXPECT_EQ(Hex(sha.Final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The name generator gives the instances readable names, "Auto" and "Portable".
INSTANTIATE_TEST_SUITE_P(BothPaths, Sha1PathTest,
                         testing::Values(Sha1Path::kAuto, Sha1Path::kPortable),
                         [](const auto& info) {
                             return info.param == Sha1Path::kAuto ? "Auto" : "Portable";
                         });

TEST(Sha1Test, PathsAgreeOnRandomInputAndRandomSplits) {
    if (!Sha1HasHardwarePath()) GTEST_SKIP() << "no SHA extensions on this processor";
    std::mt19937 rng(2024);
    std::vector<uint8_t> data(70'000);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(rng());
    for (int round = 0; round < 300; ++round) {
        // Lengths around block and padding boundaries come up often at these sizes.
        const size_t length = round < 200 ? rng() % 300 : rng() % data.size();
        const Sha1Digest expected = Sha1Hash(data.data(), length, Sha1Path::kPortable);
        Sha1 sha(Sha1Path::kAuto);
        for (size_t at = 0; at < length;) {
            // Pieces are 0 to 149 bytes, so zero-length updates occur too. The min keeps the last
            // piece inside the length.
            const size_t n = std::min<size_t>(length - at, rng() % 150);
            sha.Update(data.data() + at, n);
            at += n;
        }
        ASSERT_EQ(Hex(sha.Final()), Hex(expected)) << "length " << length;
    }
}

}  // namespace
}  // namespace kv
