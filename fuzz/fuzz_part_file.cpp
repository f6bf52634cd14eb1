// The part file is read back from disk, where anything may have changed it: opening (with its
// table repair) and the accesses after it must stay inside the file and its slot area.
// Input: two bytes for the torrent's block count, then the part file's contents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/file.h"
#include "storage/part_file.h"
#include "util/sha1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t blocks = (data[0] | data[1] << 8) % 512;
    const uint64_t total = blocks * kv::PartFile::kBlockSize - (blocks > 0 ? data[0] : 0);
    int fd = ::memfd_create("part", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data + 2, size - 2) != static_cast<ssize_t>(size - 2)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    kv::PartFile part;
    kv::ErrorCode code = part.Open(path, total);
    if (code == kv::kErrInvalidData) {
        // A repaired table opens cleanly the next time.
        if (part.Open(path, total) != kv::kErrSuccess) std::abort();
    } else if (code != kv::kErrSuccess) {
        std::abort();
    }
    if (total > 0) {
        std::vector<uint8_t> buffer(3 * kv::PartFile::kBlockSize);
        const uint64_t offset = (static_cast<uint64_t>(data[1]) * 7919) % total;
        const size_t length =
            static_cast<size_t>(std::min<uint64_t>(buffer.size(), total - offset));
        if (part.Read(offset, buffer.data(), length) != kv::kErrSuccess) std::abort();
        kv::Sha1 sha;
        if (part.Hash(offset, length, sha) != kv::kErrSuccess) std::abort();
        if (part.Write(offset, buffer.data(), length) != kv::kErrSuccess) std::abort();
        // Nothing lands beyond the slots the table can name.
        const uint64_t limit =
            std::max<uint64_t>(size - 2, part.header_size() + uint64_t{part.highest_slot()} *
                                                                  kv::PartFile::kBlockSize);
        kv::FileHandle probe = kv::FileOpen(path, kv::FileMode::kRead);
        if (kv::FileSize(probe).value_or(0) > limit) std::abort();
        bool has_data = false;
        if (part.CopyOut(0, total, nullptr, &has_data) != kv::kErrSuccess || !has_data)
            std::abort();
    }
    part.Close();
    ::close(fd);
    return 0;
}
