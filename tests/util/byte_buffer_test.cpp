/*
 * Checks ByteBuffer's appends and its NUL-terminated text view. Capacity grows to the larger of
 * double and the size needed, and never below 256. BufText allocates even for an empty buffer.
 * BufDetach hands the bytes out as a string and leaves the buffer empty and unallocated, yet still
 * usable.
 */
#include "util/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(ByteBufferTest, AppendGrowsToTheLargerOfDoubleAndNeededButAtLeast256) {
    ByteBuffer big;
    const std::string bytes(300, 'b');
    EXPECT_EQ(BufAppend(big, bytes.data(), bytes.size()), 300u);
    // 300 bytes into an empty buffer take exactly 300, and the next byte doubles the capacity to
    // 600.
    EXPECT_EQ(big.capacity(), 300u);
    BufAppend(big, "x", 1);
    EXPECT_EQ(big.capacity(), 600u);

    ByteBuffer small;
    BufAppend(small, "0123456789", 10);
    EXPECT_EQ(small.capacity(), 256u);
    BufAppend(small, bytes.data(), 246);  // exactly full: no growth
    EXPECT_EQ(small.capacity(), 256u);
    // 10 + 246 fills 256 exactly. Adding 300 more needs 556, which is more than double (512), so
    // the capacity becomes 556.
    BufAppend(small, bytes.data(), 300);
    EXPECT_EQ(small.capacity(), 556u);
    EXPECT_EQ(small.size(), 556u);
}

TEST(ByteBufferTest, SingleBytesDoubleTheCapacity) {
    ByteBuffer buffer;
    for (int i = 0; i < 256; ++i)
        BufAppendByte(buffer, static_cast<uint8_t>(i));
    EXPECT_EQ(buffer.capacity(), 256u);
    BufAppendByte(buffer, 0);
    EXPECT_EQ(buffer.capacity(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(buffer.data()[255]), 255);
}

TEST(ByteBufferTest, TextOfAnEmptyBufferAllocatesAndIsEmpty) {
    ByteBuffer buffer;
    EXPECT_STREQ(BufText(buffer), "");
    EXPECT_EQ(buffer.capacity(), 256u);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(ByteBufferTest, TextAndDetachEndWithANulThatIsNotCounted) {
    ByteBuffer buffer;
    BufAppendText(buffer, "announce");
    BufAppendByte(buffer, '?');
    EXPECT_STREQ(BufText(buffer), "announce?");
    EXPECT_EQ(buffer.size(), 9u);

    const std::string detached = BufDetach(buffer);
    EXPECT_EQ(detached, "announce?");
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
    BufAppendText(buffer, "again");
    EXPECT_STREQ(BufText(buffer), "again");
}

}  // namespace
}  // namespace kv
