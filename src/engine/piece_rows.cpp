/*
 * Copies the picker's state into plain display data: each partial piece becomes a row with its
 * size, written-block count, availability and per-block state bytes, and the have bitfield becomes
 * a byte-per-piece map.
 */
#include "engine/piece_rows.h"

#include <algorithm>

#include "engine/torrent.h"

namespace kv {

void PartialPieceRowsFill(const Torrent& t, std::vector<PartialPieceRow>& rows) {
    const std::vector<PartialPiece>& partials = t.picker.partials();
    rows.resize(partials.size());
    for (size_t i = 0; i < partials.size(); ++i) {
        const PartialPiece& piece = partials[i];
        PartialPieceRow& row = rows[i];
        row.index = piece.piece.value;
        row.size = t.picker.geometry().PieceSize(piece.piece);
        row.blocks = piece.blocks;
        // unwritten counts blocks not yet on disk, so the difference is the blocks written.
        row.completed = piece.blocks - piece.unwritten;
        row.availability = t.picker.rank(piece.piece) & kRankAvailabilityMask;
        row.block_states.resize(piece.blocks);
        for (uint32_t b = 0; b < piece.blocks; ++b) {
            // A non-null owner marks a delivered block; indices past a shorter vector count as not
            // received, with state 0.
            const bool received = b < piece.block_owners.size() && piece.block_owners[b] != nullptr;
            row.block_states[b] =
                static_cast<uint8_t>((b < piece.block_states.size() ? piece.block_states[b] : 0) |
                                     (received ? kBlockReceived : 0));
        }
    }
    // Rows are ordered by piece index whatever order the picker keeps its partial pieces in.
    std::sort(rows.begin(), rows.end(),
              [](const PartialPieceRow& a, const PartialPieceRow& b) { return a.index < b.index; });
}

void PieceHaveMapFill(const Torrent& t, std::vector<uint8_t>& map) {
    const Bitfield& have = t.picker.have();
    map.resize(t.piece_count);
    for (uint32_t i = 0; i < t.piece_count; ++i)
        map[i] = have.Get(i) ? 1 : 0;
}

}  // namespace kv
