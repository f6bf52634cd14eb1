/*
 * Checks Bitfield's two bit orders. In memory, piece i sits in bit i%8 of byte i/8, least
 * significant first; the wire form puts the first piece in the top bit. Both the wire loader and
 * LoadBytes require an exact byte length and drop bits past the piece count.
 */
#include "engine/bitfield.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

TEST(BitfieldTest, KeepsPiecesLeastSignificantBitFirstWithWordPadding) {
    Bitfield bits(10);
    bits.Set(0);
    bits.Set(9);
    EXPECT_EQ(bits.ByteCount(), 2u);
    // Piece 9 is bit 1 of byte 1, hence 0x02.
    EXPECT_EQ(bits.Byte(0), 0x01);
    EXPECT_EQ(bits.Byte(1), 0x02);
    EXPECT_EQ(bits.Count(), 2u);
    bits.Set(10);  // past the count: ignored
    EXPECT_FALSE(bits.Get(10));
    bits.SetAll();
    EXPECT_EQ(bits.Count(), 10u);
    EXPECT_EQ(bits.Byte(1), 0x03);
}

TEST(BitfieldTest, WireFormRoundTripsWithFirstPieceInTheTopBit) {
    Bitfield bits(11);
    for (uint32_t i : {0u, 3u, 8u, 10u})
        bits.Set(i);
    const std::vector<uint8_t> wire = BitfieldToWire(bits);
    ASSERT_EQ(wire, (std::vector<uint8_t>{0x90, 0xA0}));  // 1001 0000, 1010 0000
    EXPECT_EQ(BitfieldFromWire(wire, 11), bits);
}

TEST(BitfieldTest, FromWireClearsSpareBitsAndRejectsWrongLengths) {
    // A peer that sets the five bits past piece 10 must not create pieces 11..15.
    const std::vector<uint8_t> wire = {0xFF, 0xFF};
    std::optional<Bitfield> bits = BitfieldFromWire(wire, 11);
    ASSERT_TRUE(bits.has_value());
    EXPECT_EQ(bits->Count(), 11u);
    // 0x07 keeps only pieces 8, 9 and 10, in memory order.
    EXPECT_EQ(bits->Byte(1), 0x07);

    // Eleven pieces need exactly two wire bytes, so one or three bytes are rejected; zero pieces
    // accept an empty vector.
    EXPECT_FALSE(BitfieldFromWire(std::vector<uint8_t>{0xFF}, 11).has_value());
    EXPECT_FALSE(BitfieldFromWire(std::vector<uint8_t>{0xFF, 0xFF, 0xFF}, 11).has_value());
    EXPECT_TRUE(BitfieldFromWire({}, 0).has_value());
}

TEST(BitfieldTest, LoadBytesDropsBitsPastTheCount) {
    Bitfield bits(3);
    const std::vector<uint8_t> saved = {0xFF};
    ASSERT_TRUE(bits.LoadBytes(saved));
    EXPECT_EQ(bits.Count(), 3u);
    // Two bytes for a three-piece field are refused, while one full byte is accepted after
    // trimming.
    EXPECT_FALSE(bits.LoadBytes(std::vector<uint8_t>{0xFF, 0x00}));
}

}  // namespace
}  // namespace kv
