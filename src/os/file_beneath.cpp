#include "os/file_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

namespace kv {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::atomic<bool> g_walk_only{false};
std::atomic<bool> g_kernel_lacks_openat2{false};

// The components of `relative`; false when it is empty or absolute, or a component is "",
// "." or "..", or holds a NUL (which would cut the name short at the kernel).
bool SplitRelative(std::string_view relative, std::vector<std::string>& parts) {
    parts.clear();
    if (relative.empty() || relative.front() == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        std::string_view part = relative.substr(start, slash - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find('\0') != std::string_view::npos) {
            return false;
        }
        parts.emplace_back(part);
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

FileHandle OpenBase(const std::string& base, int* err) {
    int fd;
    do {
        fd = ::open(base.empty() ? "." : base.c_str(), kFolderFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) *err = errno;
    return FileHandle(fd);
}

// errno after a failed openat of `name` in the walk. A link where a folder was expected fails
// O_DIRECTORY | O_NOFOLLOW with ENOTDIR; it is reported as the link it is (ELOOP).
int WalkError(int folder, const std::string& name) {
    const int err = errno;
    if (err == ENOTDIR) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return ELOOP;
    }
    return err;
}

int OpenAt2(int folder, const std::string& path, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? 0666 : 0;  // openat2 refuses a mode without O_CREAT
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

// Opens the first `count` components of `parts` below `base_fd` with `flags` (count 0: the
// base itself, as a folder). Returns 0 or the errno value; EXDEV and ELOOP mean the path
// would have left the base or met a link the walk does not follow.
int OpenBelow(int base_fd, const std::vector<std::string>& parts, size_t count, int flags,
              FileHandle& out) {
    if (count == 0) {
        out = FileHandle(::openat(base_fd, ".", kFolderFlags));
        return out ? 0 : errno;
    }
    std::string joined;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) joined += '/';
        joined += parts[i];
    }
    if (!g_walk_only.load(std::memory_order_relaxed) &&
        !g_kernel_lacks_openat2.load(std::memory_order_relaxed) && joined.size() < PATH_MAX) {
        const int fd = OpenAt2(base_fd, joined, flags);
        if (fd >= 0) {
            out = FileHandle(fd);
            return 0;
        }
        // The walk is at least as strict, so falling back never lets more through: on a
        // kernel without the call, a sandbox that forbids it (EPERM), or a long path.
        if (errno == ENOSYS) {
            g_kernel_lacks_openat2.store(true, std::memory_order_relaxed);
        } else if (errno != EPERM && errno != ENAMETOOLONG) {
            return errno;
        }
    }

    FileHandle folder;
    int at = base_fd;
    for (size_t i = 0; i + 1 < count; ++i) {
        const int fd = ::openat(at, parts[i].c_str(), kFolderFlags | O_NOFOLLOW);
        if (fd < 0) return WalkError(at, parts[i]);
        folder = FileHandle(fd);
        at = folder.fd();
    }
    const std::string& leaf = parts[count - 1];
    const int fd = ::openat(at, leaf.c_str(), flags | O_NOFOLLOW, 0666);
    if (fd < 0) return WalkError(at, leaf);
    out = FileHandle(fd);
    if (flags & O_PATH) {
        // O_PATH | O_NOFOLLOW opens a link itself instead of failing.
        struct stat st {};
        if (::fstat(out.fd(), &st) == 0 && S_ISLNK(st.st_mode)) {
            out.Close();
            return ELOOP;
        }
    }
    return 0;
}

// The program's code for a failed OpenBelow of all of `parts`.
ErrorCode BeneathError(int base_fd, const std::vector<std::string>& parts, int err) {
    if (err == EXDEV || err == ELOOP) return kErrAccessDenied;
    if (err == ENOENT) {
        FileHandle parent;
        const bool folder_there =
            OpenBelow(base_fd, parts, parts.size() - 1, kFolderFlags, parent) == 0;
        return folder_there ? kErrFileNotFound : kErrPathNotFound;
    }
    return ErrorFromErrno(err);
}

ErrorCode BaseError(int err) {
    return err == ENOENT ? kErrPathNotFound : ErrorFromErrno(err);
}

// unlinkat of the last component in its folder, that folder found below the base.
ErrorCode UnlinkBeneath(const std::string& base, std::string_view relative, int flags) {
    std::vector<std::string> parts;
    if (!SplitRelative(relative, parts)) return kErrInvalidName;
    int err = 0;
    FileHandle root = OpenBase(base, &err);
    if (!root) return BaseError(err);
    FileHandle parent;
    err = OpenBelow(root.fd(), parts, parts.size() - 1, kFolderFlags, parent);
    if (err != 0) return err == ENOENT ? kErrPathNotFound : BeneathError(root.fd(), parts, err);
    if (::unlinkat(parent.fd(), parts.back().c_str(), flags) != 0) return ErrorFromErrno(errno);
    return kErrSuccess;
}

}  // namespace

FileHandle FileOpenBeneath(const std::string& base, std::string_view relative, FileMode mode,
                           ErrorCode* error) {
    ErrorCode ignored = kErrSuccess;
    ErrorCode& code = error ? *error : ignored;
    std::vector<std::string> parts;
    if (!SplitRelative(relative, parts)) {
        code = kErrInvalidName;
        return FileHandle();
    }
    int err = 0;
    FileHandle root = OpenBase(base, &err);
    if (!root) {
        code = BaseError(err);
        return FileHandle();
    }
    FileHandle file;
    err = OpenBelow(root.fd(), parts, parts.size(), FileOpenFlags(mode), file);
    if (err != 0) {
        code = BeneathError(root.fd(), parts, err);
        return FileHandle();
    }
    return FileOpenFinish(file.Release(), mode, error);
}

ErrorCode CreateDirectoriesBeneath(const std::string& base, std::string_view relative_dir) {
    std::vector<std::string> parts;
    if (!relative_dir.empty() && !SplitRelative(relative_dir, parts)) return kErrInvalidName;
    if (!base.empty() && !IsDirectory(base)) {
        const ErrorCode code = CreateDirectories(base);
        if (code != kErrSuccess) return code;
    }
    int err = 0;
    FileHandle root = OpenBase(base, &err);
    if (!root) return BaseError(err);
    FileHandle folder;
    int at = root.fd();
    for (const std::string& part : parts) {
        if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
        const int fd = ::openat(at, part.c_str(), kFolderFlags | O_NOFOLLOW);
        if (fd < 0) {
            err = WalkError(at, part);
            if (err == ELOOP) return kErrAccessDenied;
            return err == ENOTDIR ? kErrAlreadyExists : ErrorFromErrno(err);
        }
        folder = FileHandle(fd);
        at = folder.fd();
    }
    return kErrSuccess;
}

std::optional<uint64_t> PathSizeBeneath(const std::string& base, std::string_view relative) {
    FileHandle file = FileOpenBeneath(base, relative, FileMode::kQuery);
    if (!file) return std::nullopt;
    return FileSize(file);
}

ErrorCode DeleteFileBeneath(const std::string& base, std::string_view relative) {
    return UnlinkBeneath(base, relative, 0);
}

ErrorCode RemoveDirectoryBeneath(const std::string& base, std::string_view relative) {
    return UnlinkBeneath(base, relative, AT_REMOVEDIR);
}

void FileBeneathWalkOnly(bool walk_only) {
    g_walk_only.store(walk_only, std::memory_order_relaxed);
}

}  // namespace kv
