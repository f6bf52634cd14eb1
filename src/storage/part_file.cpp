#include "storage/part_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "storage/storage_path.h"
#include "util/encoding.h"
#include "util/str_format.h"

namespace kv {
namespace {

constexpr size_t kEntrySize = 4;

uint64_t CeilDiv(uint64_t value, uint64_t divisor) {
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

}  // namespace

std::string PartFile::FileName(uint64_t total_size) {
    char name[64];
    StrFormat(name, "~KavolinPartFile_%LX.dat", total_size);
    return name;
}

ErrorCode PartFile::Open(const std::string& path, uint64_t total_size) {
    if (handle_) return kErrSuccess;
    ErrorCode code = CreateParentDirectories(path);
    if (code != kErrSuccess) return code;
    handle_ = FileOpen(path, FileMode::kReadWrite, &code);
    if (!handle_) return code;

    block_count_ = CeilDiv(total_size, kBlockSize);
    header_size_ = block_count_ * kEntrySize;
    auto file_size = FileSize(handle_);
    bool repaired = false;
    code = file_size ? RepairTable(*file_size, &repaired) : ErrorFromErrno(errno);
    if (code == kErrSuccess && repaired) code = kErrInvalidData;
    if (code != kErrSuccess) handle_.Close();
    return code;
}

ErrorCode PartFile::RepairTable(uint64_t file_size, bool* repaired) {
    // Only slots whose first byte lies inside the file can hold anything; the bitmap of slots
    // already named is therefore bounded by the file's real size, whatever the table says.
    uint64_t slots_present = 0;
    if (file_size > header_size_) {
        slots_present = std::min(CeilDiv(file_size - header_size_, kBlockSize), block_count_);
    }
    slots_present = std::min<uint64_t>(slots_present, std::numeric_limits<uint32_t>::max());
    std::vector<bool> named(static_cast<size_t>(slots_present) + 1, false);

    highest_slot_ = 0;
    // Entries past the end of the file read as zero and are valid as they stand.
    const uint64_t table_bytes =
        std::min(header_size_, CeilDiv(file_size, kEntrySize) * kEntrySize);
    std::vector<uint8_t> chunk(kBlockSize);
    static const uint8_t kZero[kEntrySize] = {};
    for (uint64_t position = 0; position < table_bytes; position += chunk.size()) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), table_bytes - position));
        ErrorCode code = ReadZeroFilled(position, chunk.data(), n);
        if (code != kErrSuccess) return code;
        for (size_t i = 0; i < n; i += kEntrySize) {
            uint32_t slot = ReadLE32(&chunk[i]);
            if (slot == 0) continue;
            if (slot <= slots_present && !named[slot]) {
                named[slot] = true;
                highest_slot_ = std::max(highest_slot_, slot);
                continue;
            }
            code = FileWriteAt(handle_, kZero, kEntrySize, position + i);
            if (code != kErrSuccess) return code;
            *repaired = true;
        }
    }
    return kErrSuccess;
}

ErrorCode PartFile::ReadZeroFilled(uint64_t position, uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::pread(handle_.fd(), data, length, static_cast<off_t>(position));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) {
            std::memset(data, 0, length);
            return kErrSuccess;
        }
        data += n;
        length -= static_cast<size_t>(n);
        position += static_cast<uint64_t>(n);
    }
    return kErrSuccess;
}

ErrorCode PartFile::ReadEntry(uint64_t block, uint32_t* slot) {
    if (block >= block_count_) return kErrInvalidParameter;
    uint8_t bytes[kEntrySize];
    ErrorCode code = ReadZeroFilled(block * kEntrySize, bytes, sizeof bytes);
    if (code != kErrSuccess) return code;
    *slot = ReadLE32(bytes);
    // Every slot handed out since the open is at most the highest; anything else means the
    // file was changed behind our back.
    return *slot <= highest_slot_ ? kErrSuccess : kErrInvalidData;
}

ErrorCode PartFile::Write(uint64_t offset, const uint8_t* data, size_t length) {
    while (length > 0) {
        const uint64_t block = offset / kBlockSize;
        const uint32_t within = static_cast<uint32_t>(offset % kBlockSize);
        const size_t n = std::min<size_t>(length, kBlockSize - within);
        uint32_t slot = 0;
        ErrorCode code = ReadEntry(block, &slot);
        if (code != kErrSuccess) return code;
        if (slot == 0) {
            // Each block takes at most one slot, so even after a repaired table this stays
            // below twice the block count; the 32-bit entry is the only hard limit.
            if (highest_slot_ == std::numeric_limits<uint32_t>::max()) return kErrDiskFull;
            slot = ++highest_slot_;
            uint8_t entry[kEntrySize];
            WriteLE32(entry, slot);
            code = FileWriteAt(handle_, entry, sizeof entry, block * kEntrySize);
            if (code != kErrSuccess) return code;
        }
        code = FileWriteAt(handle_, data, n, SlotPosition(slot) + within);
        if (code != kErrSuccess) return code;
        offset += n;
        data += n;
        length -= n;
    }
    return kErrSuccess;
}

ErrorCode PartFile::Read(uint64_t offset, uint8_t* data, size_t length) {
    while (length > 0) {
        const uint64_t block = offset / kBlockSize;
        const uint32_t within = static_cast<uint32_t>(offset % kBlockSize);
        const size_t n = std::min<size_t>(length, kBlockSize - within);
        uint32_t slot = 0;
        ErrorCode code = ReadEntry(block, &slot);
        if (code != kErrSuccess) return code;
        if (slot == 0) {
            std::memset(data, 0, n);
        } else {
            code = ReadZeroFilled(SlotPosition(slot) + within, data, n);
            if (code != kErrSuccess) return code;
        }
        offset += n;
        data += n;
        length -= n;
    }
    return kErrSuccess;
}

ErrorCode PartFile::Hash(uint64_t offset, uint64_t length, PieceHashContext& context) {
    std::vector<uint8_t> scratch(static_cast<size_t>(std::min<uint64_t>(length, kBlockSize)));
    while (length > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, scratch.size()));
        ErrorCode code = Read(offset, scratch.data(), n);
        if (code != kErrSuccess) return code;
        PieceHashUpdate(context, scratch.data(), n);
        offset += n;
        length -= n;
    }
    return kErrSuccess;
}

ErrorCode PartFile::CopyOut(uint64_t offset, uint64_t size, const FileHandle* target,
                            bool* has_data) {
    *has_data = false;
    std::vector<uint8_t> stretch;
    const uint64_t end = offset + size;
    for (uint64_t start = offset; start < end;) {
        const uint64_t block = start / kBlockSize;
        const uint64_t stop = std::min(end, (block + 1) * kBlockSize);
        const size_t n = static_cast<size_t>(stop - start);
        uint32_t slot = 0;
        ErrorCode code = ReadEntry(block, &slot);
        if (code != kErrSuccess) return code;
        if (slot != 0) {
            *has_data = true;
            if (!target) return kErrSuccess;
            stretch.resize(n);
            code = ReadZeroFilled(SlotPosition(slot) + start % kBlockSize, stretch.data(), n);
            if (code == kErrSuccess) code = FileWriteAt(*target, stretch.data(), n, start - offset);
            if (code != kErrSuccess) return code;
        }
        start = stop;
    }
    return kErrSuccess;
}

}  // namespace kv
