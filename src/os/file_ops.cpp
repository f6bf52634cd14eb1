#include "os/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace kv {

ErrorCode FileSetLength(const FileHandle& file, uint64_t length) {
    int rc;
    do {
        rc = ::ftruncate(file.fd(), static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? kErrSuccess : ErrorFromErrno(errno);
}

ErrorCode FileReserveLength(const FileHandle& file, uint64_t length) {
    if (length == 0) return FileSetLength(file, 0);
    const std::optional<uint64_t> old_length = FileSize(file);
    int rc;
    do {
        rc = ::posix_fallocate(file.fd(), 0, static_cast<off_t>(length));
    } while (rc == EINTR);
    // posix_fallocate reports its error as the result, not in errno.
    if (rc == EOPNOTSUPP) return FileSetLength(file, length);
    if (rc != 0 && old_length) {
        // The blocks taken before the failure would otherwise stay with the file (and the
        // file system full for everyone): cutting the file back to its length frees them.
        (void)FileSetLength(file, *old_length);
    }
    return rc == 0 ? kErrSuccess : ErrorFromErrno(rc);
}

std::optional<uint64_t> FileFreeSpace(const FileHandle& file) {
    struct statvfs vfs {};
    if (::fstatvfs(file.fd(), &vfs) != 0) return std::nullopt;
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

std::optional<uint64_t> FileAllocatedBytes(const FileHandle& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

ErrorCode FileSync(const FileHandle& file) {
    return ::fsync(file.fd()) == 0 ? kErrSuccess : ErrorFromErrno(errno);
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

std::optional<uint64_t> PathSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

ErrorCode RemoveDirectory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0 ? kErrSuccess : ErrorFromErrno(errno);
}

namespace {

// Copies a regular file to a new file at target (which must not exist), flushed to disk
// before the caller removes the source. A failure removes the partial copy.
ErrorCode CopyFileNoReplace(const std::string& source, const std::string& target, mode_t mode) {
    ErrorCode code = kErrSuccess;
    FileHandle in = FileOpen(source, FileMode::kReadWhole, &code);
    if (!in) return code;
    FileHandle out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
    if (!out) return ErrorFromErrno(errno);

    std::vector<char> buffer(1 << 20);
    uint64_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(in.fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            code = ErrorFromErrno(errno);
            break;
        }
        if (n == 0) break;
        code = FileWriteAt(out, buffer.data(), static_cast<size_t>(n), offset);
        if (code != kErrSuccess) break;
        offset += static_cast<uint64_t>(n);
    }
    if (code == kErrSuccess) code = FileSync(out);
    out.Close();
    if (code != kErrSuccess) ::unlink(target.c_str());
    return code;
}

// A missing target directory reads as "path not found", as for opening files.
ErrorCode MoveErrorFromErrno(int err) {
    return err == ENOENT ? kErrPathNotFound : ErrorFromErrno(err);
}

}  // namespace

ErrorCode MovePath(const std::string& source, const std::string& target) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return ErrorFromErrno(errno);

    // rename() would silently replace an existing file or empty directory at the target.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return kErrSuccess;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        // A file system without the no-replace flag: a file moves by link and unlink (link
        // never replaces); a directory is checked first and then renamed.
        if (!S_ISDIR(st.st_mode) && ::link(source.c_str(), target.c_str()) == 0) {
            ::unlink(source.c_str());
            return kErrSuccess;
        }
        if (!S_ISDIR(st.st_mode) && errno != EPERM && errno != ENOTSUP) {
            return MoveErrorFromErrno(errno);
        }
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0) return kErrAlreadyExists;
        if (::rename(source.c_str(), target.c_str()) == 0) return kErrSuccess;
        err = errno;
    }
    if (err == EXDEV) {
        // Another file system: a single file can be copied over; a directory tree cannot,
        // so it stays where it is and the caller hears "not the same device".
        if (!S_ISREG(st.st_mode)) return kErrNotSameDevice;
        ErrorCode code = CopyFileNoReplace(source, target, st.st_mode);
        if (code == kErrSuccess && ::unlink(source.c_str()) != 0) code = ErrorFromErrno(errno);
        return code;
    }
    return MoveErrorFromErrno(err);
}

}  // namespace kv
