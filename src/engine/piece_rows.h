// PartialPieceRow: one piece being downloaded as the Pieces pane shows it, copied out of the
// engine with the state of each of its blocks; and the piece maps of the General pane.
//
// Threads: the fill functions need EngineLock; the rows are plain data.
#pragma once

#include <cstdint>
#include <vector>

namespace kv {

struct Torrent;

// A block's state byte as the picker keeps it (kBlock* of piece_picker.h), plus this bit when
// some peer delivered the block.
inline constexpr uint8_t kBlockReceived = 0x80;

struct PartialPieceRow {
    uint32_t index = 0;
    uint32_t size = 0;  // bytes; the last piece may be shorter
    uint32_t blocks = 0;
    uint32_t completed = 0;     // blocks written to disk
    uint32_t availability = 0;  // peers that have the piece
    std::vector<uint8_t> block_states;

    friend bool operator==(const PartialPieceRow&, const PartialPieceRow&) = default;
};

// Refills `rows` with the torrent's partial pieces, by piece index.
void PartialPieceRowsFill(const Torrent& t, std::vector<PartialPieceRow>& rows);

// One byte per piece: 1 had, 0 missing.
void PieceHaveMapFill(const Torrent& t, std::vector<uint8_t>& map);

}  // namespace kv
