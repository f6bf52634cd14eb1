#include "storage/file_storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "os/file_beneath.h"
#include "os/file_ops.h"
#include "storage/disk_thread.h"
#include "storage/storage_path.h"
#include "util/display_format.h"
#include "util/file_name.h"
#include "util/paths.h"
#include "util/strings.h"

namespace kv {
namespace {

constexpr uint64_t kHashReadSize = 65536;
constexpr uint64_t kSmallFileSize = 65536;

bool HasPiece(std::span<const uint8_t> have, uint64_t piece) {
    const uint64_t byte = piece / 8;
    return byte < have.size() && (have[byte] >> (piece % 8)) & 1;
}

uint64_t CeilDiv(uint64_t value, uint64_t divisor) {
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// The scratch buffer for hashing file data; only the disk thread (and tests) ever need one.
std::vector<uint8_t>& HashScratch() {
    thread_local std::vector<uint8_t> scratch(kHashReadSize);
    return scratch;
}

}  // namespace

FileStorage::FileStorage(const FileStorageLayout& layout) {
    for (const FileStorageEntry& entry : layout.files) {
        if (!entry.path.empty() || entry.components.empty()) {
            AddFile(entry.path, entry.size);
        } else {
            AddFile(entry.components, entry.size);
        }
    }
    piece_length_ = layout.piece_length;
    if (layout.multi_file) {
        SetMultiFileName(layout.name);
    } else {
        SetSingleFile();
    }
    if (!layout.base_directory.empty()) base_directory_ = layout.base_directory;
}

void FileStorage::AddFile(std::string_view relative_path, uint64_t size) {
    if (files_.empty()) files_.reserve(16);
    files_.emplace_back(total_size_, size, std::string(relative_path));
    total_size_ += size;
}

void FileStorage::AddFile(std::span<const std::string> components, uint64_t size) {
    std::string path;
    for (const std::string& component : components) {
        if (!path.empty()) path.push_back('/');
        path += component;
    }
    AddFile(path, size);
}

void FileStorage::SetMultiFileName(std::string_view name) {
    name_ = name;
    // Cleaned again after the trim: " .. " must not become the parent of the chosen folder,
    // nor " . " or blanks the chosen folder itself.
    base_directory_ = SafeFileName(TrimBlanks(name));
    folder_name_ = base_directory_;
    multi_file_ = true;
}

void FileStorage::SetSingleFile() {
    name_ = files_.empty() ? std::string() : files_.front().path;
    base_directory_.clear();
    multi_file_ = false;
}

std::string FileStorage::FullPath(size_t index) const {
    return PathJoin(base_directory_, files_[index].path);
}

std::string FileStorage::PartFilePath() const {
    return PathJoin(base_directory_, PartFile::FileName(total_size_));
}

void FileStorage::ChooseLocation(const std::string& directory) {
    if (!multi_file_) {
        base_directory_ = directory;
        return;
    }
    // The user may pick the torrent's own folder, or a folder that already holds its data
    // under another name; otherwise the torrent gets its own folder inside the chosen one.
    auto slash = directory.find_last_of('/');
    std::string_view last = slash == std::string::npos
                                ? std::string_view(directory)
                                : std::string_view(directory).substr(slash + 1);
    if (EqualsIgnoringCase(last, base_directory_) || LooksLikeExistingData(directory)) {
        base_directory_ = directory;
    } else {
        base_directory_ = PathJoin(directory, base_directory_);
    }
}

void FileStorage::SetDataPath(const std::string& path) {
    if (multi_file_) {
        base_directory_ = path;
        return;
    }
    if (files_.empty()) return;
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        base_directory_.clear();
        files_.front().path = path;
    } else {
        base_directory_ = slash == 0 ? std::string("/") : path.substr(0, slash);
        files_.front().path = path.substr(slash + 1);
    }
}

bool FileStorage::LooksLikeExistingData(const std::string& directory) const {
    // Two files of the right size above 64 KiB are enough; small or mismatched files count
    // a quarter each.
    int score = -8;
    for (const TorrentFile& file : files_) {
        std::optional<uint64_t> size = PathSizeBeneath(directory, file.path);
        if (!size) continue;
        score += (*size <= kSmallFileSize || *size != file.size) ? 1 : 4;
        if (score >= 0) return true;
    }
    return false;
}

bool FileStorage::InOwnFolder() const {
    if (!multi_file_) return false;
    std::string_view base = base_directory_;
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);
    const size_t slash = base.find_last_of('/');
    return EqualsIgnoringCase(slash == std::string_view::npos ? base : base.substr(slash + 1),
                              folder_name_);
}

std::optional<std::string> FileStorage::MissingData(std::span<const uint8_t> have,
                                                    uint32_t piece_length) const {
    if (piece_length == 0) return std::nullopt;
    const uint64_t piece_count = CeilDiv(total_size_, piece_length);
    std::optional<bool> part_file_exists;
    uint64_t piece = 0;  // carries over: a piece that runs past a file stays for the next
    for (size_t i = 0; i < files_.size(); ++i) {
        const TorrentFile& file = files_[i];
        uint64_t needed = 0;
        while (piece < piece_count) {
            const uint64_t start = piece * piece_length;
            if (start >= file.end()) break;
            const uint64_t end = std::min(start + piece_length, total_size_);
            if (HasPiece(have, piece)) needed = std::min(file.size, end - file.offset);
            if (end > file.end()) break;
            ++piece;
        }
        if (needed == 0) continue;
        if (file.in_part_file.load(std::memory_order_relaxed)) {
            if (!part_file_exists) part_file_exists = PathSize(PartFilePath()).has_value();
            if (!*part_file_exists) return PartFilePath();
        } else {
            std::optional<uint64_t> size = PathSizeBeneath(base_directory_, file.path);
            if (!size || *size < needed) return FullPath(i);
        }
    }
    return std::nullopt;
}

bool FileStorage::AnyFileExists() const {
    for (size_t i = 0; i < files_.size(); ++i) {
        if (PathSizeBeneath(base_directory_, files_[i].path)) return true;
    }
    return false;
}

void FileStorage::ReleaseCompletedFiles(DiskThread& disk, std::span<const uint8_t> have,
                                        uint32_t piece_length) {
    if (piece_length == 0) return;
    for (size_t i = 0; i < files_.size(); ++i) {
        const TorrentFile& file = files_[i];
        if (!file.writable.load(std::memory_order_relaxed)) continue;
        bool complete = true;
        if (file.size > 0) {
            for (uint64_t p = file.offset / piece_length; p <= (file.end() - 1) / piece_length;
                 ++p) {
                if (!HasPiece(have, p)) {
                    complete = false;
                    break;
                }
            }
        }
        if (complete) disk.CloseFiles(*this, static_cast<int32_t>(i));
    }
}

void FileStorage::DeleteFiles() {
    for (size_t i = 0; i < files_.size(); ++i) {
        CloseHandle(files_[i]);
        (void)DeleteFileBeneath(base_directory_, files_[i].path);
        // A single-file torrent's directory is the user's own folder: it stays, even empty,
        // and so does a folder the torrent found its data in.
        if (multi_file_) RemoveEmptiedDirectories(base_directory_, files_[i].path, !InOwnFolder());
    }
}

size_t FileStorage::FileAt(uint64_t offset) const {
    auto it = std::upper_bound(files_.begin(), files_.end(), offset,
                               [](uint64_t o, const TorrentFile& f) { return o < f.end(); });
    return static_cast<size_t>(it - files_.begin());
}

void FileStorage::CloseHandle(TorrentFile& file) {
    file.handle.Close();
    file.writable.store(false, std::memory_order_relaxed);
}

void FileStorage::CloseAllHandles() {
    for (TorrentFile& file : files_)
        CloseHandle(file);
    part_file_.Close();
}

void FileStorage::CloseFile(int32_t index) {
    if (index < 0) {
        CloseAllHandles();
    } else if (static_cast<size_t>(index) < files_.size()) {
        CloseHandle(files_[static_cast<size_t>(index)]);
    }
}

ErrorCode FileStorage::NameFailedFile(ErrorCode code, const std::string& path) {
    // The cause comes first, so a status cut to its column still says what went wrong.
    std::string cause = error_text_.empty() ? ErrorText(code) : std::move(error_text_);
    error_text_ = cause + ": " + path;
    return code;
}

ErrorCode FileStorage::OpenPartFile() {
    return part_file_.Open(PartFilePath(), total_size_);
}

ErrorCode FileStorage::OpenFor(size_t index, DiskRequestKind kind, const DiskConfig& config) {
    TorrentFile& file = files_[index];
    const bool write = kind == DiskRequestKind::Write;
    if (file.handle && (write == false || file.writable.load(std::memory_order_relaxed))) {
        return kErrSuccess;
    }
    CloseHandle(file);

    // The open mode numbers match the byte-range request kinds: read, read-write, random
    // read for hashing, sequential read for rechecks. Files open below the base directory
    // only: nothing in a file's path, nor a link met on the way, can make the torrent read
    // or write outside its own folder.
    const auto mode = static_cast<FileMode>(static_cast<int>(kind));
    ErrorCode code = kErrSuccess;
    FileHandle handle = FileOpenBeneath(base_directory_, file.path, mode, &code);
    if (!handle && write && code == kErrPathNotFound) {
        // A folder is missing: a failure to make it is the cause to report (a read-only or
        // foreign folder, a file in the way), not the open that follows.
        const size_t slash = file.path.find_last_of('/');
        code = CreateDirectoriesBeneath(
            base_directory_,
            std::string_view(file.path).substr(0, slash == std::string::npos ? 0 : slash));
        // A file where a folder must be: the "not a directory" that opening through it gives.
        if (code == kErrAlreadyExists) code = kErrPathNotFound;
        if (code != kErrSuccess) return code;
        handle = FileOpenBeneath(base_directory_, file.path, mode, &code);
    }
    if (!handle) return code;

    if (write) {
        // The first write gives the file its final length: a longer file is cut, a shorter
        // one grows, with its blocks reserved unless sparse files are wanted.
        std::optional<uint64_t> size = FileSize(handle);
        if (!size) return ErrorFromErrno(errno);
        if (*size != file.size) {
            const bool sparse = config.diskio_sparse_files.load();
            code = (*size > file.size || sparse) ? FileSetLength(handle, file.size)
                                                 : Reserve(handle, file.size);
            if (code != kErrSuccess) return code;
        }
    }
    file.handle = std::move(handle);
    file.writable.store(write, std::memory_order_relaxed);
    return kErrSuccess;
}

ErrorCode FileStorage::Reserve(const FileHandle& handle, uint64_t length) {
    // A torrent may declare any size: reserving more than the disk has would fill it for every
    // other program before failing, so the growth must fit in what is free.
    const uint64_t held = FileAllocatedBytes(handle).value_or(0);
    const uint64_t needed = length > held ? length - held : 0;
    const std::optional<uint64_t> free = free_space_probe(handle);
    if (free && needed > *free) {
        char needed_text[kDisplayTextSize];
        char free_text[kDisplayTextSize];
        FormatSize(needed_text, true, needed);
        FormatSize(free_text, true, *free);
        error_text_ =
            ErrorText(kErrNotEnoughSpace) + ": needs " + needed_text + ", " + free_text + " free";
        return kErrNotEnoughSpace;
    }
    return FileReserveLength(handle, length);
}

ErrorCode FileStorage::Transfer(const DiskConfig& config, DiskRequestKind kind, uint64_t offset,
                                uint32_t length, std::vector<uint8_t>& buffer,
                                PieceHashContext* hash) {
    if (!IsByteRangeKind(kind)) return kErrInvalidParameter;
    if (offset > total_size_ || length > total_size_ - offset) return kErrInvalidParameter;
    if (kind == DiskRequestKind::Write && buffer.size() < length) return kErrInvalidParameter;
    // A Hash or Check without a context reads into the buffer like a Read, with its own open
    // mode: the hash pool hashes it elsewhere.
    const bool hashing =
        (kind == DiskRequestKind::Hash || kind == DiskRequestKind::Check) && hash != nullptr;
    const bool reading = kind != DiskRequestKind::Write && !hashing;
    if (length == 0) return kErrSuccess;
    if (reading && buffer.size() < length) buffer.resize(length);

    size_t index = FileAt(offset);
    if (kind == DiskRequestKind::Write) {
        // The zero-length files where the range begins: a later read of a range that starts
        // earlier passes through them.
        for (size_t i = index; i > 0 && files_[i - 1].size == 0 && files_[i - 1].offset == offset;
             --i) {
            if (ErrorCode code = OpenEmptyForWrite(i - 1, config); code != kErrSuccess) {
                return NameFailedFile(code, FullPath(i - 1));
            }
        }
    }
    uint64_t position = offset - files_[index].offset;
    uint64_t done = 0;
    for (;;) {
        TorrentFile& file = files_[index];
        const uint64_t chunk = std::min<uint64_t>(length - done, file.size - position);
        uint8_t* data = buffer.data() + done;
        ErrorCode code = kErrSuccess;
        if (file.in_part_file.load(std::memory_order_relaxed)) {
            if (chunk > 0) code = OpenPartFile();
            if (code == kErrSuccess && chunk > 0) {
                const uint64_t stream = file.offset + position;
                if (kind == DiskRequestKind::Write) {
                    code = part_file_.Write(stream, data, chunk);
                } else if (reading) {
                    code = part_file_.Read(stream, data, chunk);
                } else {
                    code = part_file_.Hash(stream, chunk, *hash);
                }
            }
        } else {
            // Zero-length files on the way are opened too (and so created by a write).
            code = OpenFor(index, kind, config);
            if (code == kErrSuccess && chunk > 0) {
                if (kind == DiskRequestKind::Write) {
                    code = FileWriteAt(file.handle, data, chunk, position);
                } else if (reading) {
                    code = FileReadAt(file.handle, data, chunk, position);
                } else {
                    std::vector<uint8_t>& scratch = HashScratch();
                    for (uint64_t left = chunk, at = position; left > 0 && code == 0;) {
                        const size_t n = static_cast<size_t>(std::min(left, kHashReadSize));
                        code = FileReadAt(file.handle, scratch.data(), n, at);
                        if (code == kErrSuccess) PieceHashUpdate(*hash, scratch.data(), n);
                        at += n;
                        left -= n;
                    }
                }
            }
        }
        if (code != kErrSuccess) {
            return NameFailedFile(code, file.in_part_file.load(std::memory_order_relaxed)
                                            ? PartFilePath()
                                            : FullPath(index));
        }
        done += chunk;
        if (done == length) break;
        ++index;
        position = 0;
    }
    // The same for the zero-length files where the range ends.
    for (size_t i = index + 1; kind == DiskRequestKind::Write && i < files_.size() &&
                               files_[i].size == 0 && files_[i].offset == offset + length;
         ++i) {
        if (ErrorCode code = OpenEmptyForWrite(i, config); code != kErrSuccess) {
            return NameFailedFile(code, FullPath(i));
        }
    }
    return kErrSuccess;
}

uint64_t FileStorage::FileEndAt(uint64_t offset) const {
    const size_t index = FileAt(offset);
    return index < files_.size() ? files_[index].end() : total_size_;
}

std::optional<ErrorCode> FileStorage::TransferRun(const DiskConfig& config, DiskRequestKind kind,
                                                  uint64_t offset, std::span<iovec> slices) {
    if (kind != DiskRequestKind::Read && kind != DiskRequestKind::Write) return std::nullopt;
    uint64_t length = 0;
    for (const iovec& slice : slices)
        length += slice.iov_len;
    if (length == 0 || offset > total_size_ || length > total_size_ - offset) return std::nullopt;
    const size_t index = FileAt(offset);
    TorrentFile& file = files_[index];
    if (file.in_part_file.load(std::memory_order_relaxed) || offset + length > file.end()) {
        return std::nullopt;
    }
    // Zero-length files where a write begins or ends are created by the plain path.
    const bool empty_before =
        index > 0 && files_[index - 1].size == 0 && files_[index - 1].offset == offset;
    const bool empty_after = index + 1 < files_.size() && files_[index + 1].size == 0 &&
                             files_[index + 1].offset == offset + length;
    if (kind == DiskRequestKind::Write && (empty_before || empty_after)) return std::nullopt;
    const uint64_t position = offset - file.offset;
    ErrorCode code = OpenFor(index, kind, config);
    if (code == kErrSuccess) {
        code = kind == DiskRequestKind::Write ? FileWritevAt(file.handle, slices, position)
                                              : FileReadvAt(file.handle, slices, position);
    }
    // The requests of a failed run are done again one by one, which tells the cause.
    if (code != kErrSuccess) error_text_.clear();
    return code;
}

ErrorCode FileStorage::OpenEmptyForWrite(size_t index, const DiskConfig& config) {
    if (files_[index].in_part_file.load(std::memory_order_relaxed)) return kErrSuccess;
    return OpenFor(index, DiskRequestKind::Write, config);
}

ErrorCode FileStorage::MoveData(const std::string& new_path) {
    CloseAllHandles();
    if (files_.empty()) return kErrFileNotFound;
    // A single file moves by its real path, which is its name unless the user saved it under
    // another one.
    if (!multi_file_) return MovePath(FullPath(0), new_path);
    return MoveFiles(new_path);
}

ErrorCode FileStorage::MoveFiles(const std::string& new_path) {
    // The torrent's folder may be the user's own (it held the data already), with other files
    // beside the torrent's: only the torrent's files move, each on its own.
    struct stat source_dir {};
    if (::stat(base_directory_.c_str(), &source_dir) != 0) return ErrorFromErrno(errno);
    // As a whole folder would, the files stay on their file system: copying them one by one
    // is not a move.
    const size_t slash = new_path.find_last_of('/');
    const std::string target_parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : new_path.substr(0, slash));
    struct stat target_dir {};
    if (::stat(target_parent.c_str(), &target_dir) != 0) {
        return errno == ENOENT ? kErrPathNotFound : ErrorFromErrno(errno);
    }
    if (target_dir.st_dev != source_dir.st_dev) return kErrNotSameDevice;
    // Making the folder is the no-replace test: whatever is at the target stays untouched.
    if (::mkdir(new_path.c_str(), 0777) != 0) {
        return errno == ENOENT ? kErrPathNotFound : ErrorFromErrno(errno);
    }

    std::vector<std::string> relative;
    relative.reserve(files_.size() + 1);
    for (const TorrentFile& file : files_)
        relative.push_back(file.path);
    relative.push_back(PartFile::FileName(total_size_));

    std::vector<std::string> moved;
    ErrorCode code = kErrSuccess;
    std::string failed;  // relative: whose folders may have been made before the failure
    for (const std::string& path : relative) {
        const std::string source = PathJoin(base_directory_, path);
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;  // nothing to take
        const std::string target = PathJoin(new_path, path);
        code = CreateParentDirectories(target);
        if (code == kErrSuccess) code = MovePath(source, target);
        if (code != kErrSuccess) {
            failed = path;
            break;
        }
        moved.push_back(path);
    }

    if (code != kErrSuccess) {
        // Back as it was: the files return to their folders, which are all still there.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            const std::string target = PathJoin(new_path, *it);
            (void)MovePath(target, PathJoin(base_directory_, *it));
            RemoveEmptiedDirectories(new_path, *it, true);
        }
        RemoveEmptiedDirectories(new_path, failed, true);
        (void)RemoveDirectory(new_path);
        return code;
    }
    const bool own_folder = InOwnFolder();
    for (const std::string& path : moved)
        RemoveEmptiedDirectories(base_directory_, path, !own_folder);
    return kErrSuccess;
}

ErrorCode FileStorage::CreateEmptyFiles(const DiskConfig& config) {
    for (size_t i = 0; i < files_.size(); ++i) {
        TorrentFile& file = files_[i];
        if (file.size != 0 || !file.IsWanted()) continue;
        if (file.in_part_file.load(std::memory_order_relaxed)) continue;
        struct stat st {};
        if (::stat(FullPath(i).c_str(), &st) == 0) {
            // A folder in the way fails as it would for a file with data.
            if (S_ISDIR(st.st_mode)) return NameFailedFile(ErrorFromErrno(EISDIR), FullPath(i));
            continue;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return NameFailedFile(ErrorFromErrno(errno), FullPath(i));
        }
        const ErrorCode code = OpenFor(i, DiskRequestKind::Write, config);
        CloseHandle(file);
        if (code != kErrSuccess) return NameFailedFile(code, FullPath(i));
    }
    return kErrSuccess;
}

ErrorCode FileStorage::Allocate(const DiskConfig& config) {
    for (size_t i = 0; i < files_.size(); ++i) {
        // A skipped file kept in the part file must not appear on disk.
        if (files_[i].in_part_file.load(std::memory_order_relaxed)) continue;
        ErrorCode code = OpenFor(i, DiskRequestKind::Write, config);
        if (code != kErrSuccess) return NameFailedFile(code, FullPath(i));
        CloseHandle(files_[i]);
    }
    return kErrSuccess;
}

ErrorCode FileStorage::SyncPartFile(const DiskConfig& config) {
    const bool use_partfile = config.diskio_use_partfile.load();
    bool any_in_part_file = false;
    for (size_t i = 0; i < files_.size(); ++i) {
        TorrentFile& file = files_[i];
        const bool in_part = file.in_part_file.load(std::memory_order_relaxed);
        if (in_part && file.IsWanted()) {
            // Wanted again: whatever the part file holds of it goes into the real file.
            ErrorCode code = OpenPartFile();
            bool has_data = false;
            if (code == kErrSuccess)
                code = part_file_.CopyOut(file.offset, file.size, nullptr, &has_data);
            if (code == kErrSuccess && has_data) {
                code = OpenFor(i, DiskRequestKind::Write, config);
                if (code == kErrSuccess) {
                    code = part_file_.CopyOut(file.offset, file.size, &file.handle, &has_data);
                }
            }
            if (code != kErrSuccess) return NameFailedFile(code, FullPath(i));
            file.in_part_file.store(false, std::memory_order_relaxed);
        } else if (!in_part && !file.IsWanted() && use_partfile) {
            // Only a skipped file that is not on disk moves into the part file; one that
            // exists stays a normal file.
            ErrorCode code = kErrSuccess;
            FileHandle probe = FileOpenBeneath(base_directory_, file.path, FileMode::kRead, &code);
            if (!probe) {
                if (code != kErrFileNotFound && code != kErrPathNotFound) {
                    return NameFailedFile(code, FullPath(i));
                }
                file.in_part_file.store(true, std::memory_order_relaxed);
            }
        }
        if (file.in_part_file.load(std::memory_order_relaxed)) any_in_part_file = true;
    }
    if (!any_in_part_file) {
        part_file_.Close();
        (void)DeleteFile(PartFilePath());
    }
    return kErrSuccess;
}

}  // namespace kv
