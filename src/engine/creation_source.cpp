#include "engine/creation_source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "os/error_code.h"
#include "util/paths.h"
#include "util/str_format.h"

namespace kv {
namespace {

struct DirectoryId {
    dev_t device;
    ino_t inode;
    bool operator==(const DirectoryId&) const = default;
};

// The source's last component; "" for the root.
std::string LastComponent(const std::string& path) {
    const char* name = PathFileName(path.c_str());
    return name == nullptr ? path : std::string(name);
}

class FolderWalk {
  public:
    FolderWalk(const std::string& base, const ManyFilesQuestion& ask, CreationSource& source)
        : base_(base), ask_(ask), source_(source) {}

    // False when the walk was abandoned.
    bool List(const std::string& relative, const DirectoryId& id) {
        parents_.push_back(id);
        const bool ok = ListEntries(relative);
        parents_.pop_back();
        return ok;
    }

  private:
    bool ListEntries(const std::string& relative) {
        const std::string folder = PathJoin(base_, relative);
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            LeaveOut(folder);
            return true;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                // The names read so far are taken; the folder is named all the same, since
                // some of its entries may be missing.
                if (errno != 0) LeaveOut(folder);
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
        }
        ::closedir(dir);
        // Byte-wise, whatever the locale: the same folder always makes the same torrent.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = PathJoin(folder, name);
            const std::string child = PathJoin(relative, name);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                LeaveOut(path);
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                // A link to a folder may lead back up the tree: never entered. A link to a
                // file shares that file; one that leads nowhere (or in a circle) is named.
                if (::stat(path.c_str(), &st) != 0) {
                    LeaveOut(path);
                    continue;
                }
                if (!S_ISREG(st.st_mode)) continue;
            }
            if (S_ISDIR(st.st_mode)) {
                const DirectoryId id{st.st_dev, st.st_ino};
                if (std::find(parents_.begin(), parents_.end(), id) != parents_.end()) continue;
                if (!List(child, id)) return false;
            } else if (S_ISREG(st.st_mode)) {
                FileStorageLayout& layout = source_.layout;
                if (layout.files.size() == kCreationManyFiles && !asked_) {
                    asked_ = true;
                    if (!ask_ || !ask_()) return false;
                }
                layout.files.push_back({child, {}, static_cast<uint64_t>(st.st_size)});
                source_.total_size += static_cast<uint64_t>(st.st_size);
            }
        }
        return true;
    }

    // Taken with errno as the failed call left it.
    void LeaveOut(const std::string& path) {
        source_.left_out.push_back({path, ErrorFromErrno(errno)});
    }

    const std::string& base_;
    const ManyFilesQuestion& ask_;
    CreationSource& source_;
    std::vector<DirectoryId> parents_;
    bool asked_ = false;
};

CreationSource Refused(std::string message) {
    CreationSource source;
    source.status = CreationSourceStatus::kRefused;
    source.message = std::move(message);
    return source;
}

}  // namespace

std::string CheckCreationPath(const std::string& path) {
    if (path.empty()) return kCreationNoPathText;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return StrFormatDup(kCreationNotFoundFormat, path.c_str());
    return std::string();
}

CreationSource ListCreationSource(const std::string& path, const ManyFilesQuestion& ask) {
    CreationSource source;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        source.status = CreationSourceStatus::kUnusable;
        return source;
    }
    FileStorageLayout& layout = source.layout;
    if (S_ISDIR(st.st_mode)) {
        std::string base = path;
        PathStripSlashes(base);
        layout.name = LastComponent(base);
        // "." and ".." name no folder of their own and would give the torrent a name no
        // client can use; the root has no name at all.
        if (layout.name.empty() || layout.name == "." || layout.name == "..") {
            return Refused(kCreationRootText);
        }
        layout.base_directory = base;
        layout.multi_file = true;
        FolderWalk walk(base, ask, source);
        if (!walk.List(std::string(), {st.st_dev, st.st_ino})) {
            source.status = CreationSourceStatus::kAbandoned;
            return source;
        }
    } else if (S_ISREG(st.st_mode)) {
        layout.name = LastComponent(path);
        std::string folder = path;
        PathParent(folder);
        layout.base_directory = folder == path ? std::string() : folder;
        layout.files.push_back({layout.name, {}, static_cast<uint64_t>(st.st_size)});
        source.total_size = static_cast<uint64_t>(st.st_size);
    } else {
        source.status = CreationSourceStatus::kUnusable;
        return source;
    }
    if (source.total_size == 0) return Refused(kCreationEmptyText);
    return source;
}

}  // namespace kv
