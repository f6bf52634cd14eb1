/*
 * Tests the pooled byte queue and the send-allowance rule of the rate meter. Small appends are
 * packed into 1500-byte pool buffers, while caller-owned blocks are queued as their own slices.
 * The queue's contents are then read through Gather into iovec slices, through Contiguous, Peek
 * and Read, and split into lines. The rate meter case checks how much a limited socket may send
 * for a given credit balance and queue length.
 */
#include "net/byte_queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "net/rate_meter.h"

namespace kv {
namespace {

// Folding i>>8 into the value keeps the pattern from repeating every 256 bytes, so a byte
// misplaced by a buffer's length shows up as a mismatch.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

TEST(ByteQueueTest, AppendFillsTheLastPoolBufferBeforeTakingNewOnes) {
    NetBufferPool pool;
    ByteQueue queue(pool);
    std::vector<uint8_t> bytes = Pattern(4000);
    queue.Append(bytes.data(), 1000);
    queue.Append(bytes.data() + 1000, 3000);
    EXPECT_EQ(queue.size(), 4000u);
    // The second append first fills the 500 bytes left in the first buffer, then takes 1500 and
    // 1000 more.
    EXPECT_EQ(pool.allocated_count(), 3);  // 1500 + 1500 + 1000

    iovec slices[10];
    ASSERT_EQ(queue.Gather(slices, 10, 100000), 3);
    EXPECT_EQ(slices[0].iov_len, 1500u);
    EXPECT_EQ(slices[2].iov_len, 1000u);
    // The limit cuts the gathered bytes, the slice count cuts the buffers.
    ASSERT_EQ(queue.Gather(slices, 10, 1600), 2);
    EXPECT_EQ(slices[1].iov_len, 100u);
    EXPECT_EQ(queue.Gather(slices, 1, 100000), 1);

    std::vector<uint8_t> out(4000);
    ASSERT_TRUE(queue.Read(out.data(), 4000));
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(queue.empty());
    // Consumed buffers went back to the pool (one stays in the queue for the next bytes).
    EXPECT_GE(pool.free_count(), 2);
}

TEST(ByteQueueTest, CallerOwnedBlocksAreQueuedWithoutCopyAndNeverAppendedInto) {
    NetBufferPool pool;
    ByteQueue queue(pool);
    auto block = std::make_unique<uint8_t[]>(16384);
    uint8_t* raw = block.get();
    std::iota(raw, raw + 16384, uint8_t{0});
    // The block sits between two small appends, and "tail" is not written after its 16384 bytes.
    queue.Append("head", 4);
    queue.AppendBlock(std::move(block), 16384);
    queue.Append("tail", 4);
    EXPECT_EQ(queue.size(), 16392u);

    iovec slices[10];
    // The three slices are head, block and tail: the block's own pointer is passed out, and the
    // tail starts a new pool buffer.
    ASSERT_EQ(queue.Gather(slices, 10, 100000), 3);
    EXPECT_EQ(slices[1].iov_base, raw);
    EXPECT_EQ(slices[1].iov_len, 16384u);
    EXPECT_EQ(std::string(static_cast<char*>(slices[2].iov_base), 4), "tail");
}

TEST(ByteQueueTest, ContiguousPointsIntoTheHeadOrCopiesAcrossBuffers) {
    NetBufferPool pool;
    ByteQueue queue(pool);
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> bytes = Pattern(3100);
    queue.Append(bytes.data(), bytes.size());

    // The 3100 bytes lie in buffers of 1500, 1500 and 100, so the first 100 are already contiguous
    // in the head buffer.
    const uint8_t* first = queue.Contiguous(100, scratch);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(scratch.empty());  // served from the head buffer
    EXPECT_EQ(std::vector<uint8_t>(first, first + 100),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));

    const uint8_t* spanning = queue.Contiguous(2000, scratch);  // 1400 + 600 across buffers
    ASSERT_EQ(spanning, scratch.data());
    EXPECT_EQ(std::vector<uint8_t>(spanning, spanning + 2000),
              std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 2100));

    // A request longer than what is queued returns null and leaves all 1000 bytes in place.
    EXPECT_EQ(queue.Contiguous(1001, scratch), nullptr);  // only 1000 left, nothing consumed
    EXPECT_EQ(queue.size(), 1000u);
    uint8_t peeked[2];
    // Peeking 2 bytes at offset 998 reads the last two queued bytes (3098 and 3099) without
    // consuming them.
    ASSERT_TRUE(queue.Peek(peeked, 2, 998));
    EXPECT_EQ(peeked[1], bytes[3099]);
}

TEST(ByteQueueTest, LinesEndAtLfWithAnOptionalCr) {
    NetBufferPool pool;
    ByteQueue queue(pool);
    std::string text = "HTTP/1.0 200 OK\r\nServer: x\n\r\npartial";
    // A long header line spans pool buffers.
    std::string long_line(3000, 'a');
    text += "\n" + long_line + "\r\n";
    queue.Append(text.data(), text.size());

    // "\n\r\n" yields "Server: x" and then an empty line: a CR directly before an LF is dropped.
    EXPECT_EQ(queue.Line(), "HTTP/1.0 200 OK");
    EXPECT_EQ(queue.Line(), "Server: x");
    EXPECT_EQ(queue.Line(), "");
    EXPECT_EQ(queue.Line(), "partial");
    EXPECT_EQ(queue.Line(), long_line);
    EXPECT_EQ(queue.Line(), std::nullopt);
    // An unterminated line stays queued whole until its LF arrives.
    queue.Append("no end yet", 10);
    EXPECT_EQ(queue.Line(), std::nullopt);
    EXPECT_EQ(queue.size(), 10u);
}

TEST(RateMeterTest, LimitedSocketsSendWholeQuantaOrAShortRemainder) {
    RateMeter meter;
    meter.upload_limited = true;
    struct Case {
        uint32_t queued, credit, expected;
    };
    for (Case c :
         {Case{1000, 1200, 1000}, Case{3000, 3000, 2920}, Case{3000, 1200, 0}, Case{500, 400, 0}}) {
        meter.sent = 100;
        meter.send_credit = 100 + c.credit;
        EXPECT_EQ(SendAllowance(meter, c.queued), c.expected) << c.queued << "/" << c.credit;
    }
    meter.upload_limited = false;
    // An unlimited meter gets the fixed unlimited allowance whatever is queued.
    EXPECT_EQ(SendAllowance(meter, 10), kUnlimitedAllowance);
}

}  // namespace
}  // namespace kv
