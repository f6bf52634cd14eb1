/*
 * Wraps the program's POSIX file calls around FileHandle, the owner of one descriptor. FileOpen
 * runs FileOpenFlags, then open, then FileOpenFinish, which refuses folders and FIFOs and sets
 * access advice. Transfers loop over short counts and EINTR until every byte has moved.
 * WriteReplacing writes whole files through a temporary name and a rename. At end of file, reads
 * report kErrNotFound; writes that move zero bytes report kErrDiskFull.
 */
#include "os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <utility>

#include "os/clock.h"
#include "os/system_random.h"

namespace kv {

// Closes the descriptor held so far before taking the other's; the self check keeps a self-move
// from closing the descriptor it would then keep.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

void FileHandle::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

ErrorCode LastErrorFor(const std::string& path) {
    // errno is read first because the stat below would overwrite it.
    int err = errno;
    // A missing parent directory reads as "path not found" (3), a missing leaf as 2.
    if (err == ENOENT) {
        // Example: for "/a/b/c" with no folder "/a/b" the result is kErrPathNotFound; with "/a/b"
        // present and no "c" it stays kErrFileNotFound.
        auto slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            struct stat st {};
            if (::stat(path.substr(0, slash).c_str(), &st) != 0) return kErrPathNotFound;
        }
    }
    return ErrorFromErrno(err);
}

}  // namespace

int FileOpenFlags(FileMode mode) {
    // Opening a FIFO for reading would wait for a writer: open without waiting, and
    // FileOpenFinish refuses it like a directory. The flag changes nothing for regular files.
    switch (mode) {
        case FileMode::kRead:
        case FileMode::kReadRandom:
        case FileMode::kReadSequential:
        case FileMode::kReadWhole:
            return O_CLOEXEC | O_NONBLOCK | O_RDONLY;
        case FileMode::kReadWrite:
            return O_CLOEXEC | O_NONBLOCK | O_RDWR | O_CREAT;
        case FileMode::kCreateTruncate:
            return O_CLOEXEC | O_NONBLOCK | O_RDWR | O_CREAT | O_TRUNC;
        case FileMode::kQuery:
            // O_PATH gives a descriptor only for locating and querying the file; FileOpenFinish
            // skips its type check and advice for it.
            return O_CLOEXEC | O_PATH;
    }
    return O_CLOEXEC | O_NONBLOCK | O_RDONLY;
}

// Takes ownership of fd: a refused descriptor is closed here and an empty handle returned.
FileHandle FileOpenFinish(int fd, FileMode mode, ErrorCode* error) {
    if (mode != FileMode::kQuery) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode))) {
            ::close(fd);
            // A folder where a file belongs says so; a FIFO is no file we can use.
            if (error) *error = S_ISDIR(st.st_mode) ? ErrorFromErrno(EISDIR) : kErrAccessDenied;
            return FileHandle();
        }
        // kRead, kReadRandom and kReadWrite get random advice and kReadSequential gets sequential;
        // kReadWhole and kCreateTruncate keep the default, and the advice's own result is ignored.
        int advice = POSIX_FADV_NORMAL;
        if (mode == FileMode::kRead || mode == FileMode::kReadRandom ||
            mode == FileMode::kReadWrite) {
            advice = POSIX_FADV_RANDOM;
        } else if (mode == FileMode::kReadSequential) {
            advice = POSIX_FADV_SEQUENTIAL;
        }
        if (advice != POSIX_FADV_NORMAL) ::posix_fadvise(fd, 0, 0, advice);
    }
    if (error) *error = kErrSuccess;
    return FileHandle(fd);
}

FileHandle FileOpen(const std::string& path, FileMode mode, ErrorCode* error) {
    int fd;
    do {
        // The open is repeated when a signal interrupts it; 0666 is used only by the creating
        // modes and is narrowed by the umask.
        fd = ::open(path.c_str(), FileOpenFlags(mode), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = LastErrorFor(path);
        return FileHandle();
    }
    return FileOpenFinish(fd, mode, error);
}

ErrorCode FileReadExact(const FileHandle& file, void* buffer, size_t count) {
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t n = ::read(file.fd(), p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        // End of file before count bytes counts as kErrNotFound; the bytes already read stay in
        // the buffer.
        if (n == 0) return kErrNotFound;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return kErrSuccess;
}

ErrorCode FileWriteExact(const FileHandle& file, const void* buffer, size_t count) {
    const auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t n = ::write(file.fd(), p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        // A write that moved nothing would loop forever, so it ends the transfer as kErrDiskFull.
        if (n == 0) return kErrDiskFull;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return kErrSuccess;
}

ErrorCode FileReadAt(const FileHandle& file, void* buffer, size_t count, uint64_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t n = ::pread(file.fd(), p, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) return kErrNotFound;
        p += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return kErrSuccess;
}

ErrorCode FileWriteAt(const FileHandle& file, const void* buffer, size_t count, uint64_t offset) {
    const auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t n = ::pwrite(file.fd(), p, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) return kErrDiskFull;
        p += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return kErrSuccess;
}

namespace {

// Drops n transferred bytes from the front of the slices; returns the first unfinished one.
size_t AdvanceSlices(std::span<iovec> slices, size_t first, size_t n) {
    while (first < slices.size() && n >= slices[first].iov_len) {
        n -= slices[first].iov_len;
        slices[first].iov_len = 0;
        ++first;
    }
    if (first < slices.size()) {
        slices[first].iov_base = static_cast<char*>(slices[first].iov_base) + n;
        slices[first].iov_len -= n;
    }
    return first;
}

// Edits the caller's iovecs in place as bytes move, so on return the slices no longer describe the
// original buffers.
template <typename Call>
ErrorCode TransferSlices(std::span<iovec> slices, uint64_t offset, ErrorCode at_end, Call call) {
    size_t first = AdvanceSlices(slices, 0, 0);
    while (first < slices.size()) {
        // At most IOV_MAX slices go to one call; the rest follow in later rounds at the advanced
        // offset.
        const int count = static_cast<int>(std::min<size_t>(slices.size() - first, IOV_MAX));
        ssize_t n = call(slices.data() + first, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        // Zero bytes moved means end of file for reads and a full disk for writes, as the caller
        // passes in at_end.
        if (n == 0) return at_end;
        offset += static_cast<uint64_t>(n);
        first = AdvanceSlices(slices, first, static_cast<size_t>(n));
    }
    return kErrSuccess;
}

}  // namespace

ErrorCode FileReadvAt(const FileHandle& file, std::span<iovec> slices, uint64_t offset) {
    return TransferSlices(slices, offset, kErrNotFound, [&](const iovec* v, int count, off_t at) {
        return ::preadv(file.fd(), v, count, at);
    });
}

ErrorCode FileWritevAt(const FileHandle& file, std::span<iovec> slices, uint64_t offset) {
    return TransferSlices(slices, offset, kErrDiskFull, [&](const iovec* v, int count, off_t at) {
        return ::pwritev(file.fd(), v, count, at);
    });
}

std::optional<uint64_t> FileSize(const FileHandle& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<std::string> FileReadAll(const std::string& path, ErrorCode* error) {
    FileHandle f = FileOpen(path, FileMode::kReadWhole, error);
    if (!f) return std::nullopt;
    auto size = FileSize(f);
    if (!size) {
        if (error) *error = ErrorFromErrno(errno);
        return std::nullopt;
    }
    // Exactly the size fstat reported is read: a file that shrank meanwhile ends in kErrNotFound,
    // and bytes added past that size are not read.
    std::string data(*size, '\0');
    ErrorCode code = FileReadExact(f, data.data(), data.size());
    if (error) *error = code;
    if (code != kErrSuccess) return std::nullopt;
    return data;
}

std::optional<std::string> FileReadAtMost(const std::string& path, uint64_t max_size,
                                          ErrorCode* error) {
    FileHandle f = FileOpen(path, FileMode::kReadWhole, error);
    if (!f) return std::nullopt;
    const std::optional<uint64_t> size = FileSize(f);
    if (!size) {
        if (error) *error = ErrorFromErrno(errno);
        return std::nullopt;
    }
    // Refused by its size alone, before a byte is read: a sparse file of gigabytes costs
    // nothing. The file may still grow while it is read, so the reading stops one byte past
    // the bound whatever the size said.
    if (*size > max_size) {
        if (error) *error = ErrorFromErrno(EFBIG);
        return std::nullopt;
    }
    // Example: max_size 100 and a 10-byte file start with 11 bytes of room. Only a file grown
    // meanwhile fills them; the room then doubles to 22, 44 and 88, and finally becomes 101. A
    // 101st byte read ends the loop with EFBIG.
    std::string data(static_cast<size_t>(*size) + 1, '\0');
    size_t have = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > max_size) break;
            data.resize(static_cast<size_t>(std::min<uint64_t>(max_size + 1, have * 2)));
        }
        const ssize_t n = ::read(f.fd(), data.data() + have, data.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = ErrorFromErrno(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > max_size) {
        if (error) *error = ErrorFromErrno(EFBIG);
        return std::nullopt;
    }
    data.resize(have);
    if (error) *error = kErrSuccess;
    return data;
}

namespace {

// The folder part of a path ("." when there is none) and the name after the last '/'.
std::pair<std::string, std::string> SplitFolder(const std::string& path) {
    // Examples: "a" splits into "." and "a", "/a" into "/" and "a", and "d/" into "d" and an empty
    // name.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A name for the temporary file beside `name`: "<name>.<8 random letters>.tmp", the name cut
// short when the whole would pass the longest name a folder takes. Random, so nobody can
// plant anything under it ahead of time; it is created exclusively all the same.
std::string TemporaryName(const std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    std::array<uint8_t, 8> random{};
    // When SystemRandomFill returns false, the eight bytes come instead from the clock, the
    // process id and a per-process counter.
    if (!SystemRandomFill(random)) {
        // The kernel's pool is not ready this early after boot: still distinct per process
        // and call, and the exclusive create keeps even a guessed name harmless.
        uint64_t mix = MonotonicNanos() ^ (uint64_t{static_cast<uint32_t>(::getpid())} << 32) ^
                       (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        for (uint8_t& byte : random) {
            byte = static_cast<uint8_t>(mix);
            mix = (mix >> 8) | (mix << 56);
        }
    }
    std::string suffix = ".";
    for (uint8_t byte : random)
        suffix += kLetters[byte % (sizeof kLetters - 1)];
    suffix += ".tmp";
    // The name keeps at most NAME_MAX minus 13 characters, so the whole temporary name never
    // passes NAME_MAX.
    return name.substr(0, std::min(name.size(), size_t{NAME_MAX} - suffix.size())) + suffix;
}

// Creates a new temporary file in the folder: never an existing name, never through a link.
FileHandle CreateTemporary(int folder, const std::string& name, std::string* temp_name,
                           ErrorCode* error) {
    constexpr int kAttempts = 16;
    // Only a name already taken (EEXIST) leads to a new random name, up to 16 times; any other
    // error stops at once.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        *temp_name = TemporaryName(name);
        int fd;
        do {
            fd = ::openat(folder, temp_name->c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return FileHandle(fd);
        if (errno != EEXIST) break;
    }
    *error = ErrorFromErrno(errno);
    return FileHandle();
}

ErrorCode WriteReplacing(const std::string& path, const void* bytes, size_t length,
                         std::optional<unsigned> mode) {
    const auto [folder_path, name] = SplitFolder(path);
    // A path ending in '/' or naming . or .. has no file name to replace, so it is refused as a
    // folder.
    if (name.empty() || name == "." || name == "..") return ErrorFromErrno(EISDIR);
    // Every later step names files relative to this folder descriptor, so the temporary file and
    // the rename stay in the same folder.
    const FileHandle folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return ErrorFromErrno(errno);
    std::string temp;
    ErrorCode code = kErrSuccess;
    {
        FileHandle f = CreateTemporary(folder.fd(), name, &temp, &code);
        if (!f) return code;
        code = FileWriteExact(f, bytes, length);
        // Without an explicit mode the new file keeps 0666 narrowed by the umask, not the mode of
        // the file it replaces.
        if (code == kErrSuccess && mode && ::fchmod(f.fd(), *mode) != 0) {
            code = ErrorFromErrno(errno);
        }
        if (code == kErrSuccess && ::fsync(f.fd()) != 0) code = ErrorFromErrno(errno);
        // close() can report a delayed write error (network file systems): it counts too.
        if (code == kErrSuccess && ::close(f.Release()) != 0) code = ErrorFromErrno(errno);
    }
    // rename() replaces the name itself: a link standing there is replaced, never followed.
    if (code == kErrSuccess &&
        ::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) != 0) {
        code = ErrorFromErrno(errno);
    }
    // On any failure the temporary file is removed and the file under the target name is left as
    // it was.
    if (code != kErrSuccess) {
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        return code;
    }
    ::fsync(folder.fd());
    return kErrSuccess;
}

}  // namespace

bool FileWriteAll(const std::string& path, const void* bytes, size_t length, ErrorCode* error) {
    const ErrorCode code = WriteReplacing(path, bytes, length, std::nullopt);
    if (error) *error = code;
    return code == kErrSuccess;
}

bool FileWriteAllWithMode(const std::string& path, const std::string& bytes, unsigned mode,
                          ErrorCode* error) {
    // Only the permission bits, setuid, setgid and sticky included, pass into fchmod.
    const ErrorCode code = WriteReplacing(path, bytes.data(), bytes.size(), mode & 07777);
    if (error) *error = code;
    return code == kErrSuccess;
}

// Paths containing * or ? count as patterns and exist when glob matches at least one entry; other
// paths go through stat, which follows links, so a dangling link does not exist.
bool PathExists(const std::string& path) {
    if (path.find_first_of("*?") != std::string::npos) {
        glob_t g{};
        int rc = ::glob(path.c_str(), GLOB_NOSORT, nullptr, &g);
        bool found = rc == 0 && g.gl_pathc > 0;
        ::globfree(&g);
        return found;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates each prefix in turn, ignoring EEXIST: "/a/b" makes "/a" and then "/a/b". A file standing
// at the full path passes mkdir as EEXIST and ends as kErrAlreadyExists.
ErrorCode CreateDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) return kErrPathNotFound;
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        pos = slash + 1;
        if (partial.empty()) continue;  // the leading '/'
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return ErrorFromErrno(errno);
        }
    }
    return IsDirectory(path) ? kErrSuccess : kErrAlreadyExists;
}

ErrorCode DeleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? kErrSuccess : ErrorFromErrno(errno);
}

// An empty folder and an unopenable one both return no names; only the error tells them apart.
// Names come back in byte order, without . and ..
std::vector<std::string> ListDirectory(const std::string& path, ErrorCode* error) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        if (error) *error = ErrorFromErrno(errno);
        return names;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    if (error) *error = kErrSuccess;
    return names;
}

}  // namespace kv
