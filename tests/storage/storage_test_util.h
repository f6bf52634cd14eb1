// Small helpers shared by the storage tests.
#pragma once

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/file.h"

namespace kv::test {

// Deterministic bytes: stream byte i of a test torrent is Pattern(i).
inline uint8_t Pattern(uint64_t i) {
    return static_cast<uint8_t>((i * 131 + (i >> 8)) & 0xFF);
}

inline std::vector<uint8_t> PatternBytes(uint64_t offset, size_t length) {
    std::vector<uint8_t> out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = Pattern(offset + i);
    return out;
}

inline std::string ReadFileText(const std::string& path) {
    return FileReadAll(path).value_or(std::string("<missing>"));
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::string text = FileReadAll(path).value_or(std::string());
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    FileHandle f = FileOpen(path, FileMode::kCreateTruncate);
    if (f) (void)FileWriteExact(f, bytes.data(), bytes.size());
}

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline uint64_t AllocatedBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// File access of the calling thread as an ordinary user, so that permission bits count even
// when the tests run as root (changing the file-system user drops the override capabilities
// of this thread only). Folders the test wants writable must be mode 0777.
class ScopedOrdinaryUser {
  public:
    ScopedOrdinaryUser() : old_(static_cast<uid_t>(::syscall(SYS_setfsuid, kNobody))) {}
    ~ScopedOrdinaryUser() { ::syscall(SYS_setfsuid, old_); }
    ScopedOrdinaryUser(const ScopedOrdinaryUser&) = delete;
    ScopedOrdinaryUser& operator=(const ScopedOrdinaryUser&) = delete;

  private:
    static constexpr uid_t kNobody = 65534;
    uid_t old_;
};

}  // namespace kv::test
