// What a new torrent is made of: the checks on the path the user names, and the table of its
// files.
//
// A directory is listed depth first with every folder's entries in byte-wise name order, so
// the same folder always gives the same file order and hence the same torrent. Hidden files
// count; empty folders add nothing. Folders reached through a symbolic link are not entered
// (nor a folder that is already one of its own parents, as a bind mount can make), so a
// link loop cannot make the walk endless. Links to files are followed; anything that is
// neither a file nor a folder (pipes, sockets, devices) is left out, since reading it would
// never end or mean nothing. What cannot be looked at (a folder that cannot be opened or
// read to its end, an entry whose path is too long, a link that leads nowhere) is left out
// too, but named in the result: a torrent must not quietly lack part of what was asked for.
//
// Threads: the caller's, with no lock; it reads the file system only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/error_code.h"
#include "storage/file_storage.h"

namespace kv {

// A listing holding this many files asks before it takes one more.
inline constexpr uint32_t kCreationManyFiles = 1000;

// The question asked then; the answer true goes on without asking again.
inline constexpr const char* kCreationManyFilesQuestion =
    "The directory you have selected contains more than 1000 files. The resulting .torrent "
    "will get very large. A better idea is to put the files into a compressed file and then "
    "share that file.\n\nDo you want to continue anyway?";
using ManyFilesQuestion = std::function<bool()>;

// The texts shown when the source is refused.
inline constexpr const char* kCreationNoPathText = "Please enter the name of a file or directory.";
inline constexpr const char* kCreationNotFoundFormat =
    "The file or directory '%s' cannot be found. Please enter a different filename.";
inline constexpr const char* kCreationRootText =
    "Please enter a valid directory name. Note that you can't share the root of a drive.";
inline constexpr const char* kCreationEmptyText =
    "The size of the selected data is 0 bytes. Please specify another file or directory.";

enum class CreationSourceStatus : uint8_t {
    kOk,
    kRefused,    // with the text to show
    kAbandoned,  // the listing was given up (the question answered No): nothing to show
    kUnusable,   // the file vanished or turned into a folder meanwhile: nothing to show
};

// A folder or entry the listing could not look at, with the reason.
struct CreationLeftOut {
    std::string path;  // the source path joined with the entry's relative path
    ErrorCode error = kErrSuccess;
};

struct CreationSource {
    CreationSourceStatus status = CreationSourceStatus::kOk;
    std::string message;  // kRefused: what to tell the user
    // kOk: the files with their sizes; base_directory is the source path itself for a
    // folder, the folder holding it for a single file. name is the source's last component.
    FileStorageLayout layout;
    uint64_t total_size = 0;
    // What the listing had to leave out, in listing order. The front end shows it and asks
    // before it makes a torrent without it.
    std::vector<CreationLeftOut> left_out;
};

// The first check, before anything else is looked at: the path must exist. Empty when it
// does, else the text to show.
std::string CheckCreationPath(const std::string& path);

// Lists the source (which CheckCreationPath accepted): a folder or one file. `ask` is called
// at most once, when a folder holds more than kCreationManyFiles files. A source of 0 bytes
// is refused here too.
CreationSource ListCreationSource(const std::string& path, const ManyFilesQuestion& ask);

}  // namespace kv
