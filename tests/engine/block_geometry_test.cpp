/*
 * Checks BlockGeometry against table cases: each piece's size, its block count, the length and
 * request of its last block, and its offset in the torrent. The cases assume 16384-byte blocks,
 * with the last block and the last piece both cut short to whatever bytes remain.
 */
#include "engine/block_geometry.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct GeometryCase {
    uint32_t piece_length;
    uint64_t total_size;
    uint32_t piece;
    uint32_t piece_size;
    uint32_t blocks;
    uint32_t last_block_length;
};

TEST(BlockGeometryTest, PieceSizesBlockCountsAndLastBlockLengths) {
    const GeometryCase cases[] = {
        {32768, 65536, 0, 32768, 2, 16384},      // two whole blocks
        {32768, 32768 + 1, 1, 1, 1, 1},          // last piece of one byte
        {32768, 32768 + 16385, 1, 16385, 2, 1},  // one byte past a block
        {16384, 16384 * 3, 2, 16384, 1, 16384},  // block-sized pieces
        {4 << 20, (uint64_t{4} << 20) * 1000 + 5, 1000, 5, 1, 5},
        {1000, 2500, 2, 500, 1, 500},  // pieces smaller than a block
    };
    for (const GeometryCase& c : cases) {
        // The piece count is the total size divided by the piece length, rounded up: 32769 bytes
        // in 32768-byte pieces give 2 pieces, and the second is one byte long.
        const uint32_t count =
            static_cast<uint32_t>((c.total_size + c.piece_length - 1) / c.piece_length);
        const BlockGeometry g{c.piece_length, count, c.total_size};
        const PieceIndex piece(c.piece);
        SCOPED_TRACE(testing::Message() << c.piece_length << "/" << c.total_size);
        EXPECT_EQ(g.PieceSize(piece), c.piece_size);
        EXPECT_EQ(g.BlockCount(piece), c.blocks);
        const BlockIndex last(c.blocks - 1);
        EXPECT_EQ(g.BlockLength(piece, last), c.last_block_length);
        const BlockRequest request = g.Request(piece, last);
        // The last block starts one block size past each earlier block, so a 16385-byte piece asks
        // for 1 byte at offset 16384.
        EXPECT_EQ(request.begin, (c.blocks - 1) * kBlockSize);
        EXPECT_EQ(request.length, c.last_block_length);
        EXPECT_EQ(g.PieceOffset(piece), uint64_t{c.piece} * c.piece_length);
    }
}

}  // namespace
}  // namespace kv
