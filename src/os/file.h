// Files of the system layer: the open-mode table, exact reads and writes, whole-file
// helpers and the path queries the storage and settings code need.
//
// Every function is re-entrant. Errors are the program's codes (os/error_code.h); a read
// that returns fewer bytes than asked gives kErrNotFound (1168) and a write that writes fewer
// gives kErrDiskFull (112), so callers can tell "file too short" from "disk full".
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/error_code.h"

namespace kv {

// Open modes. Modes 0-3 are the storage modes (random or sequential access), 4 reads whole
// files, 5 creates or truncates, 6 only queries the file's attributes.
enum class FileMode : int {
    kRead = 0,
    kReadWrite = 1,
    kReadRandom = 2,
    kReadSequential = 3,
    kReadWhole = 4,
    kCreateTruncate = 5,
    kQuery = 6,
};

// An owned file descriptor; closes on destruction.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }

    bool IsValid() const { return fd_ >= 0; }
    explicit operator bool() const { return IsValid(); }
    int fd() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Close();

  private:
    int fd_ = -1;
};

// Opens a file in one of the modes above. On failure the handle is invalid and *error (when
// given) holds the code. Mode 6 opens with O_PATH: good for fstat, not for data.
FileHandle FileOpen(const std::string& path, FileMode mode, ErrorCode* error = nullptr);

// The open(2) flags of a mode, and the steps every open of a mode ends with: a directory is
// refused (kErrAccessDenied) and the access pattern is advised. FileOpenFinish takes over
// `fd`. For the other openers of the system layer (os/file_beneath.h).
int FileOpenFlags(FileMode mode);
FileHandle FileOpenFinish(int fd, FileMode mode, ErrorCode* error);

// Reads or writes exactly count bytes at the current position.
[[nodiscard]] ErrorCode FileReadExact(const FileHandle& file, void* buffer, size_t count);
[[nodiscard]] ErrorCode FileWriteExact(const FileHandle& file, const void* buffer, size_t count);

// The same at an absolute offset (pread/pwrite), used by storage.
[[nodiscard]] ErrorCode FileReadAt(const FileHandle& file, void* buffer, size_t count,
                                   uint64_t offset);
[[nodiscard]] ErrorCode FileWriteAt(const FileHandle& file, const void* buffer, size_t count,
                                    uint64_t offset);
// The same for several buffers that follow each other in the file (preadv/pwritev): one
// system call for a run of adjacent blocks. The slices are advanced past what was done.
[[nodiscard]] ErrorCode FileReadvAt(const FileHandle& file, std::span<iovec> slices,
                                    uint64_t offset);
[[nodiscard]] ErrorCode FileWritevAt(const FileHandle& file, std::span<iovec> slices,
                                     uint64_t offset);

// Size of an open file, or nullopt.
std::optional<uint64_t> FileSize(const FileHandle& file);

// The whole file; nullopt when it cannot be opened or read completely.
std::optional<std::string> FileReadAll(const std::string& path, ErrorCode* error = nullptr);

// The whole file when it holds at most max_size bytes. A larger one is refused (EFBIG's code)
// by its size before anything is read, and a file that grows while it is read is never read
// past max_size + 1 bytes, so memory stays bounded whatever lies at the path.
std::optional<std::string> FileReadAtMost(const std::string& path, uint64_t max_size,
                                          ErrorCode* error = nullptr);

// Replaces the file's contents with the bytes, so that a crash or a full disk at any moment
// leaves the old file or the whole new one. The bytes go to a new file beside the target
// with a random name ("<name>.XXXXXXXX.tmp"), created exclusively and without following
// links, so nothing planted beside the target is ever opened or written through. It is
// flushed to disk and renamed over the target (a link at the target is replaced, not
// followed), then the folder is flushed. On any failure the temporary file is removed and
// the target left as it was. True when every byte landed.
bool FileWriteAll(const std::string& path, const void* bytes, size_t length,
                  ErrorCode* error = nullptr);
inline bool FileWriteAll(const std::string& path, const std::string& bytes,
                         ErrorCode* error = nullptr) {
    return FileWriteAll(path, bytes.data(), bytes.size(), error);
}
// The same, the new file getting exactly these permission bits, whatever the umask, before
// it takes the target's name (a chmod by name afterwards could be sent through a link).
bool FileWriteAllWithMode(const std::string& path, const std::string& bytes, unsigned mode,
                          ErrorCode* error = nullptr);

// True when the path names an existing file or directory; a text holding '*' or '?' is a
// pattern that must match at least one entry.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Creates the directory and every missing parent (mode 0777 less the umask, or `mode`).
[[nodiscard]] ErrorCode CreateDirectories(const std::string& path, unsigned mode = 0777);

[[nodiscard]] ErrorCode DeleteFile(const std::string& path);

// Entries of a directory (without "." and ".."), sorted by byte-wise name so that the same
// folder always gives the same order.
std::vector<std::string> ListDirectory(const std::string& path, ErrorCode* error = nullptr);

}  // namespace kv
