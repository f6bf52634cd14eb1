// TorrentFileRow: one file of a torrent as the Files pane shows it, copied out of the engine,
// and the command that changes file priorities.
//
// Threads: TorrentFileRowsFill and TorrentSetFilePriority need EngineLock; the rows are plain
// data owned by whoever copied them. Units: bytes, thousandths, piece numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv {

struct Engine;
struct Torrent;

// The file's handle as the disk thread last left it.
inline constexpr uint8_t kFileModeClosed = 0;
inline constexpr uint8_t kFileModeRead = 1;  // not told apart from closed: see the .cpp
inline constexpr uint8_t kFileModeWrite = 2;

// The states of one piece on a map: had, missing but started, missing and untouched.
inline constexpr uint8_t kPieceMapMissing = 0;  // untouched: nothing of it requested yet
inline constexpr uint8_t kPieceMapPartial = 1;
inline constexpr uint8_t kPieceMapHad = 2;

struct TorrentFileRow {
    uint32_t index = 0;
    std::string path;  // inside the torrent, '/'-joined
    uint32_t first_piece = 0;
    uint32_t piece_count = 0;  // pieces holding any byte of the file
    uint64_t size = 0;
    uint64_t done = 0;            // bytes of the file inside pieces the torrent has
    uint32_t permille = 0;        // done x 1000 / size; 1000 for an empty file
    uint8_t priority = 2;         // 0 skip, 1 low, 2 normal, 3 high
    uint8_t mode = 0;             // kFileMode*
    std::vector<uint8_t> pieces;  // kPieceMap* of first_piece .. first_piece + piece_count - 1

    friend bool operator==(const TorrentFileRow&, const TorrentFileRow&) = default;
};

// Refills `rows` with one row per file, in file order (their strings and vectors keep their
// memory). with_pieces: also copy each file's piece map (only the Pieces column needs it).
void TorrentFileRowsFill(const Torrent& t, bool with_pieces, std::vector<TorrentFileRow>& rows);

// The bytes of the file [offset, offset + size) inside the pieces the torrent has.
uint64_t FileDoneBytes(const Torrent& t, uint64_t offset, uint64_t size);

// Gives the files the priority (0 skip .. 3 high, stored as 0, 4, 8, 12) and recomputes the
// wanted pieces, which moves skipped files' bytes into the part file and back.
void TorrentSetFilePriority(Engine& engine, Torrent& t, std::span<const uint32_t> files,
                            uint8_t priority);

}  // namespace kv
