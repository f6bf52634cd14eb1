// A torrent's files: the table that maps the torrent's byte stream onto files, the directory
// they live in, and the part file for skipped files.
//
// The byte stream is the concatenation of the files in table order; all offsets and sizes
// are unsigned 64-bit bytes. Piece p covers stream bytes from p x piece length up to the next
// piece or the end of the stream.
//
// Threads:
// - Building (AddFile, SetMultiFileName, SetSingleFile) happens before anyone else sees the
//   storage. Naming (ChooseLocation, SetDataPath), the file-system checks (LooksLikeExisting-
//   Data, DataPresent, AnyFileExists), ReleaseCompletedFiles and DeleteFiles run on the
//   calling thread under EngineLock. DeleteFiles runs only once pending_requests is 0.
// - Transfer, MoveData, CloseFile, Allocate, CreateEmptyFiles and SyncPartFile run on the
//   disk thread only, one request at a time; they alone open, use and close handles (the part
//   file's too). They read paths, sizes, priorities and flags without EngineLock: the engine
//   changes priorities between requests and the paths only while no request of the storage is
//   pending, or, after a move, on the disk thread itself under EngineLock.
// - pending_requests counts the requests created for this storage and not yet delivered.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error_code.h"
#include "os/file_ops.h"
#include "settings/disk_config.h"
#include "storage/disk_request.h"
#include "storage/part_file.h"
#include "storage/piece_hash.h"
#include "storage/torrent_file.h"

namespace kv {

class DiskThread;

// One file as the metainfo describes it: either a relative path with '/' between components
// or the list of components.
struct FileStorageEntry {
    std::string path;
    std::vector<std::string> components;  // used when path is empty
    uint64_t size = 0;
};

// Everything needed to build a storage without the metainfo code.
struct FileStorageLayout {
    std::string base_directory;  // may be empty until a location is chosen
    std::string name;            // multi-file: the torrent's name; single-file: ignored
    bool multi_file = false;
    uint32_t piece_length = 0;
    std::vector<FileStorageEntry> files;
};

class FileStorage {
  public:
    FileStorage() = default;
    // Adds the files, then sets the multi-file name (and, when given, the base directory) or
    // marks the storage single-file.
    explicit FileStorage(const FileStorageLayout& layout);
    FileStorage(const FileStorage&) = delete;
    FileStorage& operator=(const FileStorage&) = delete;

    // --- Building --------------------------------------------------------------------------
    void AddFile(std::string_view relative_path, uint64_t size);
    void AddFile(std::span<const std::string> components, uint64_t size);
    // name = N; base directory = N without leading and trailing blanks and tabs, cleaned as
    // one file name (never "", "." or "..").
    void SetMultiFileName(std::string_view name);
    // name = the first file's path; base directory empty.
    void SetSingleFile();
    void set_piece_length(uint32_t length) { piece_length_ = length; }

    // --- Naming and checks (calling thread, EngineLock) --------------------------------------
    // Where the add-torrent paths put a new torrent: see the .cpp for the rule.
    void ChooseLocation(const std::string& directory);
    // After a move, or when a saved or chosen path is restored.
    void SetDataPath(const std::string& path);
    // True when `directory` holds enough of this torrent's files to be its existing data.
    bool LooksLikeExistingData(const std::string& directory) const;
    // Multi-file: the folder the torrent makes for itself, and whether its data lives in a
    // folder of that name. When it does not (the user's folder held its data), the folder is
    // the user's: moves and deletions take the torrent's files out of it and leave it.
    const std::string& folder_name() const { return folder_name_; }
    bool InOwnFolder() const;
    // True when every file holds at least the bytes of the pieces set in `have`
    // (LSB-first bitfield).
    bool DataPresent(std::span<const uint8_t> have, uint32_t piece_length) const {
        return !MissingData(have, piece_length);
    }
    // The full path of the first file that lacks bytes of a piece set in `have`, if any.
    std::optional<std::string> MissingData(std::span<const uint8_t> have,
                                           uint32_t piece_length) const;
    bool AnyFileExists() const;
    // Queues a Close for each file whose pieces are all had while its handle is open for
    // writing, so that later reads reopen it read-only.
    void ReleaseCompletedFiles(DiskThread& disk, std::span<const uint8_t> have,
                               uint32_t piece_length);
    // Deletes every file and the directories that end up empty. Never the part file, and for a
    // single-file torrent never the directory holding the file.
    void DeleteFiles();

    // --- Disk thread -------------------------------------------------------------------------
    // Reads, writes or hashes stream bytes [offset, offset + length). Read fills `buffer`
    // (grown to `length`), Write takes the bytes from it, Hash and Check feed `hash` or, when
    // it is null, fill `buffer` as a Read does while opening the files as their kind does.
    [[nodiscard]] ErrorCode Transfer(const DiskConfig& config, DiskRequestKind kind,
                                     uint64_t offset, uint32_t length, std::vector<uint8_t>& buffer,
                                     PieceHashContext* hash);
    // Where the file holding stream byte `offset` ends (the stream's end past the last).
    uint64_t FileEndAt(uint64_t offset) const;
    // Reads or writes a run of adjacent ranges that starts at `offset`, one slice each, in one
    // system call. Nothing (and no transfer) when the run is not one plain file's alone: it
    // crosses a file boundary, touches the part file or a zero-length file; the caller then
    // transfers each range by itself, and on an error too, to learn which one failed.
    [[nodiscard]] std::optional<ErrorCode> TransferRun(const DiskConfig& config,
                                                       DiskRequestKind kind, uint64_t offset,
                                                       std::span<iovec> slices);
    // Closes every handle and moves the data to `new_path`, which must not exist: a single
    // file moves itself; a multi-file torrent's files move one by one into a new folder there,
    // and only the folders they leave empty go (the top one only when it is the torrent's
    // own). Foreign files never move. A failure part-way moves the files back. The caller then
    // calls SetDataPath under EngineLock.
    [[nodiscard]] ErrorCode MoveData(const std::string& new_path);
    // index >= 0 closes that file's handle; a negative index closes all, part file included.
    void CloseFile(int32_t index);
    void CloseAllHandles();
    // Creates every file at its full size (files kept in the part file excepted).
    [[nodiscard]] ErrorCode Allocate(const DiskConfig& config);
    // Creates each wanted zero-length file that is missing. No transfer passes through such a
    // file when it lies at the start, at the end or on a block boundary, yet a finished
    // torrent must have all its files. Something already at the path is left alone.
    [[nodiscard]] ErrorCode CreateEmptyFiles(const DiskConfig& config);
    // Moves files into or out of the part file after their priorities changed.
    [[nodiscard]] ErrorCode SyncPartFile(const DiskConfig& config);

    // --- Fields -----------------------------------------------------------------------------
    std::vector<TorrentFile>& files() { return files_; }
    const std::vector<TorrentFile>& files() const { return files_; }
    uint32_t file_count() const { return static_cast<uint32_t>(files_.size()); }
    uint64_t total_size() const { return total_size_; }
    const std::string& base_directory() const { return base_directory_; }
    const std::string& name() const { return name_; }
    bool multi_file() const { return multi_file_; }
    uint32_t piece_length() const { return piece_length_; }
    std::string FullPath(size_t index) const;
    std::string PartFilePath() const;
    PartFile& part_file() { return part_file_; }

    // The text of the last failure: its cause (with the sizes of a reservation refused for
    // lack of space) and the full path of the file it happened to, handed on once. Disk
    // thread.
    std::string TakeErrorText() { return std::exchange(error_text_, std::string()); }

    // Requests created for this storage and not yet delivered back (see DiskThread).
    std::atomic<uint32_t> pending_requests{0};

    // Free space of the file system holding a file; tests replace it to stage a full disk.
    using FreeSpaceProbe = std::optional<uint64_t> (*)(const FileHandle& file);
    FreeSpaceProbe free_space_probe = FileFreeSpace;

  private:
    // Opens file `index` for a byte-range request of `kind`, creating and sizing it on the
    // first write.
    [[nodiscard]] ErrorCode OpenFor(size_t index, DiskRequestKind kind, const DiskConfig& config);
    [[nodiscard]] ErrorCode OpenPartFile();
    void CloseHandle(TorrentFile& file);
    // Index of the first file whose end lies beyond `offset`.
    size_t FileAt(uint64_t offset) const;
    // OpenFor a write, for a zero-length file next to a written range (none in the part file).
    [[nodiscard]] ErrorCode OpenEmptyForWrite(size_t index, const DiskConfig& config);
    // Grows a new file to `length` with its blocks reserved, when the file system has room.
    [[nodiscard]] ErrorCode Reserve(const FileHandle& handle, uint64_t length);
    [[nodiscard]] ErrorCode MoveFiles(const std::string& new_path);
    // Makes the failure's text name the file at `path`; returns `code`.
    ErrorCode NameFailedFile(ErrorCode code, const std::string& path);

    std::vector<TorrentFile> files_;
    uint64_t total_size_ = 0;
    std::string base_directory_;
    std::string name_;
    std::string folder_name_;
    bool multi_file_ = false;
    uint32_t piece_length_ = 0;
    PartFile part_file_;
    std::string error_text_;
};

}  // namespace kv
