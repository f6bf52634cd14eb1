// Piece and block arithmetic of a torrent, in one place.
//
// A torrent's data is cut into pieces of `piece length` bytes (the last one shorter) and each
// piece into blocks of kBlockSize bytes (the last block of a piece shorter), the unit in which
// peers are asked for data. Every offset and length that the picker, the peer session and the
// disk requests use comes from here, so they cannot drift apart.
//
// Piece and block numbers are distinct types so that one cannot be passed for the other.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>

namespace kv {

// The request unit. Peers refuse larger requests, so it is a constant of the engine.
inline constexpr uint32_t kBlockSize = 16384;

// A 32-bit index that does not mix silently with other indices or with plain numbers.
template <typename Tag>
struct StrongIndex {
    uint32_t value = 0;

    constexpr StrongIndex() = default;
    constexpr explicit StrongIndex(uint32_t v) : value(v) {}
    friend constexpr auto operator<=>(StrongIndex, StrongIndex) = default;
};

using PieceIndex = StrongIndex<struct PieceIndexTag>;
using BlockIndex = StrongIndex<struct BlockIndexTag>;

// One block as it is requested from a peer: piece, block, byte offset in the piece, length.
struct BlockRequest {
    PieceIndex piece;
    BlockIndex block;
    uint32_t begin = 0;
    uint32_t length = 0;

    friend constexpr bool operator==(const BlockRequest&, const BlockRequest&) = default;
};

// The layout of one torrent's pieces. All members are cheap and pure.
struct BlockGeometry {
    uint32_t piece_length = 0;
    uint32_t piece_count = 0;
    uint64_t total_size = 0;

    // Size of piece i: the piece length, except the last piece, which holds the rest.
    constexpr uint32_t PieceSize(PieceIndex piece) const {
        if (piece.value >= piece_count) return 0;
        if (piece.value + 1 < piece_count) return piece_length;
        return static_cast<uint32_t>(total_size - PieceOffset(piece));
    }

    // Byte offset of a piece in the torrent's data.
    constexpr uint64_t PieceOffset(PieceIndex piece) const {
        return uint64_t{piece.value} * piece_length;
    }

    // Blocks in a piece: floor((size - 1) / block size) + 1, and none for an empty piece.
    constexpr uint32_t BlockCount(PieceIndex piece) const {
        const uint32_t size = PieceSize(piece);
        return size == 0 ? 0 : (size - 1) / kBlockSize + 1;
    }

    // Offset of a block inside its piece.
    static constexpr uint32_t BlockOffset(BlockIndex block) { return block.value * kBlockSize; }

    // Length of a block: a whole block, or what is left of the piece.
    constexpr uint32_t BlockLength(PieceIndex piece, BlockIndex block) const {
        const uint32_t size = PieceSize(piece);
        const uint32_t begin = BlockOffset(block);
        return begin >= size ? 0 : std::min(kBlockSize, size - begin);
    }

    constexpr BlockRequest Request(PieceIndex piece, BlockIndex block) const {
        return BlockRequest{piece, block, BlockOffset(block), BlockLength(piece, block)};
    }
};

}  // namespace kv
