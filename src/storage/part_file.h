// The part file: where the bytes of skipped files go, so that pieces shared with wanted
// neighbours can still be written and verified without the skipped file appearing on disk.
//
// Format (little-endian): a slot table of N = ceil(total size / 65,536) unsigned 32-bit
// entries, entry i for stream block i (0 = not stored, k >= 1 = stored in slot k), followed by
// the slots, 65,536 bytes each, slot k at 4 N + (k - 1) x 65,536. Slots are handed out in
// increasing order and never freed. Never-written bytes, and bytes past the end of the file,
// read as zeros.
//
// The file is outside input as far as this code is concerned: every entry read from it is
// checked against the slots the file can hold and the torrent's block count before it is
// used, and the memory spent on checking is bounded by the file's real size.
//
// Threads: the disk thread alone (inside a request). Each operation opens the file if needed
// and returns an error code, 0 for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/error_code.h"
#include "os/file.h"
#include "storage/piece_hash.h"

namespace kv {

class PartFile {
  public:
    static constexpr uint32_t kBlockSize = 65536;

    // "~KavolinPartFile_<total size in upper-case hex>.dat": the name depends only on the
    // torrent's total size.
    static std::string FileName(uint64_t total_size);

    // Opens the file at `path` for a torrent of `total_size` bytes unless it is open,
    // creating it and its directories. A damaged slot table is repaired in the file and the
    // open fails once with kErrInvalidData (13); the next open succeeds.
    [[nodiscard]] ErrorCode Open(const std::string& path, uint64_t total_size);
    bool IsOpen() const { return handle_.IsValid(); }
    void Close() { handle_.Close(); }

    // Stream byte ranges; the file must be open (Open above).
    [[nodiscard]] ErrorCode Write(uint64_t offset, const uint8_t* data, size_t length);
    [[nodiscard]] ErrorCode Read(uint64_t offset, uint8_t* data, size_t length);
    [[nodiscard]] ErrorCode Hash(uint64_t offset, uint64_t length, PieceHashContext& context);

    // Walks the 64 KiB stretches of the stream range [offset, offset + size) of one file.
    // Without a target: *has_data tells whether any of them is stored. With a target: copies
    // every stored stretch into it at the same position relative to the file's start.
    [[nodiscard]] ErrorCode CopyOut(uint64_t offset, uint64_t size, const FileHandle* target,
                                    bool* has_data);

    uint64_t header_size() const { return header_size_; }
    uint32_t highest_slot() const { return highest_slot_; }

  private:
    // The slot of stream block `block`, 0 when it is not stored.
    [[nodiscard]] ErrorCode ReadEntry(uint64_t block, uint32_t* slot);
    // Reads with zeros for what lies past the end of the file.
    [[nodiscard]] ErrorCode ReadZeroFilled(uint64_t position, uint8_t* data, size_t length);
    [[nodiscard]] ErrorCode RepairTable(uint64_t file_size, bool* repaired);
    uint64_t SlotPosition(uint32_t slot) const {
        return header_size_ + static_cast<uint64_t>(slot - 1) * kBlockSize;
    }

    FileHandle handle_;
    uint64_t block_count_ = 0;
    uint64_t header_size_ = 0;  // 4 x block count
    uint32_t highest_slot_ = 0;
};

}  // namespace kv
