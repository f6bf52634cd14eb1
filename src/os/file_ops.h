// File-system operations beyond opening, reading and writing: giving a file its length
// (sparse or with its blocks reserved), flushing it, asking a path's size, removing a
// directory, and moving a file or directory without ever replacing what is at the target.
//
// Every function is re-entrant and returns the program's error codes (os/error_code.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/error_code.h"
#include "os/file.h"

namespace kv {

// Sets the file's length exactly: a longer file is cut, a shorter one grows with a hole that
// costs no disk space.
[[nodiscard]] ErrorCode FileSetLength(const FileHandle& file, uint64_t length);

// Grows the file to `length` with every block reserved on disk (posix_fallocate), so a later
// write cannot fail for lack of space. A file system without the call gets a plain length.
// A reservation that fails part-way is given back: the file is cut to its old length.
[[nodiscard]] ErrorCode FileReserveLength(const FileHandle& file, uint64_t length);

// Bytes an unprivileged program may still take on the file system that holds the file
// (fstatvfs: f_bavail x f_frsize), or nullopt when the system does not say.
std::optional<uint64_t> FileFreeSpace(const FileHandle& file);

// Bytes of disk the file already holds (its allocated blocks), or nullopt.
std::optional<uint64_t> FileAllocatedBytes(const FileHandle& file);

// Writes the file's data and metadata out to the device.
[[nodiscard]] ErrorCode FileSync(const FileHandle& file);

// The size of whatever the path names (a directory gives its own size), or nullopt when
// nothing is there.
std::optional<uint64_t> PathSize(const std::string& path);

// The path as seen from the working directory: a relative path gets the working directory in
// front (no "." or ".." is resolved, no link followed); an absolute or empty one, or any path
// when the working directory cannot be read, stays as it is.
std::string AbsolutePath(const std::string& path);

// Removes an empty directory; a non-empty one fails with kErrDirNotEmpty (145).
[[nodiscard]] ErrorCode RemoveDirectory(const std::string& path);

// Moves a file or a directory to `target`, which must not exist: an existing target is never
// replaced and fails with kErrAlreadyExists (183), or kErrDirNotEmpty (145) for a directory
// in the way. A single file moves across file systems by copying, syncing and unlinking;
// a directory cannot, and fails with kErrNotSameDevice (17).
[[nodiscard]] ErrorCode MovePath(const std::string& source, const std::string& target);

}  // namespace kv
