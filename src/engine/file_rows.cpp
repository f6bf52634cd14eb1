/*
 * Builds the rows of a torrent's file list from the storage's file table and the picker's have and
 * untouched sets, and changes file priorities. A stored priority is four times the shown level, so
 * rows divide by 4 and TorrentSetFilePriority multiplies by 4.
 */
#include "engine/file_rows.h"

#include <algorithm>

#include "engine/file_priorities.h"
#include "engine/torrent.h"

namespace kv {

// Sums the bytes of each had piece that fall inside the file. Example: with piece length 100, a
// file at offset 150 of size 100 (end 250) walks pieces 1 and 2; if only piece 2 is had, done is
// 250 - 200 = 50.
uint64_t FileDoneBytes(const Torrent& t, uint64_t offset, uint64_t size) {
    const uint64_t length = t.piece_length;
    if (size == 0 || length == 0) return 0;
    const uint64_t end = offset + size;
    const Bitfield& have = t.picker.have();
    uint64_t done = 0;
    for (uint64_t piece = offset / length; piece * length < end; ++piece) {
        if (!have.Get(static_cast<uint32_t>(piece))) continue;
        const uint64_t from = std::max(offset, piece * length);
        const uint64_t to = std::min(end, (piece + 1) * length);
        done += to - from;
    }
    return done;
}

void TorrentFileRowsFill(const Torrent& t, bool with_pieces, std::vector<TorrentFileRow>& rows) {
    const std::vector<TorrentFile>& files = t.storage->files();
    rows.resize(files.size());
    // A piece length of 0 is treated as 1 so the divisions below stay defined.
    const uint64_t length = t.piece_length == 0 ? 1 : t.piece_length;
    for (size_t i = 0; i < files.size(); ++i) {
        const TorrentFile& file = files[i];
        TorrentFileRow& row = rows[i];
        row.index = static_cast<uint32_t>(i);
        row.path = file.path;
        row.size = file.size;
        row.first_piece = static_cast<uint32_t>(file.offset / length);
        // Counts pieces by rounding the file's end up: offset 150, size 100 and length 100 give
        // 349 / 100 - 1 = 2.
        row.piece_count = static_cast<uint32_t>((file.offset + file.size + length - 1) / length -
                                                row.first_piece);
        row.done = FileDoneBytes(t, file.offset, file.size);
        // An empty file shows as complete (1000 permille) instead of dividing by zero.
        row.permille = file.size == 0 ? 1000 : static_cast<uint32_t>(row.done * 1000 / file.size);
        row.priority = static_cast<uint8_t>(file.priority.load(std::memory_order_relaxed) / 4);
        // The handle itself belongs to the disk thread; only its write flag is shared.
        row.mode = file.writable.load(std::memory_order_relaxed) ? kFileModeWrite : kFileModeClosed;
        row.pieces.clear();
        if (!with_pieces) continue;
        row.pieces.reserve(row.piece_count);
        for (uint32_t p = row.first_piece; p < row.first_piece + row.piece_count; ++p) {
            row.pieces.push_back(t.picker.have().Get(p)        ? kPieceMapHad
                                 : t.picker.untouched().Get(p) ? kPieceMapMissing
                                                               : kPieceMapPartial);
        }
    }
}

void TorrentSetFilePriority(Engine& engine, Torrent& t, std::span<const uint32_t> files,
                            uint8_t priority) {
    std::vector<TorrentFile>& table = t.storage->files();
    // Levels above 3 are clamped, so asking for 5 stores 12.
    const auto stored = static_cast<uint8_t>(std::min<uint8_t>(priority, 3) * 4);
    for (const uint32_t index : files) {
        // Indexes past the end of the table are ignored.
        if (index < table.size()) table[index].priority.store(stored, std::memory_order_relaxed);
    }
    TorrentApplyFilePriorities(engine, t, false);
}

}  // namespace kv
