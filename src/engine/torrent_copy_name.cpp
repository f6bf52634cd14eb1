/*
 * Chooses the file name for the program's copy of a .torrent inside a folder, and decides whether
 * a candidate name is free to be written. TorrentCopyName starts from the folder joined with the
 * source's last path component and, while the caller's predicate reports the name taken, tries
 * "<stem>.1.torrent", "<stem>.2.torrent" and so on. TorrentCopyNameTaken treats a name as free
 * when nothing is there or when it already holds exactly the same bytes.
 */
#include "engine/torrent_copy_name.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "os/file.h"
#include "util/paths.h"
#include "util/strings.h"

namespace kv {
namespace {

constexpr std::string_view kTorrentSuffix = ".torrent";

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        // Only the text side is lowered, so the suffix must be given in lower case; the unsigned
        // char cast keeps tolower defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(text[i])) != suffix[i]) return false;
    }
    return true;
}

std::string LastComponent(const std::string& path) {
    const char* name = PathFileName(path.c_str());
    // A null file name means the whole path is used as the name.
    return name != nullptr ? name : path;
}

}  // namespace

std::string TorrentCopyName(const std::string& folder, const std::string& source,
                            const std::function<bool(const std::string&)>& taken) {
    const std::string first = PathJoin(folder, LastComponent(source));
    size_t stem = first.size();
    // With "a.TORRENT" the stem drops the suffix and the next try is "a.1.torrent"; with "a" it
    // becomes "a.1.torrent" too.
    if (stem >= kTorrentSuffix.size() && EndsWithIgnoringCase(first, kTorrentSuffix)) {
        stem -= kTorrentSuffix.size();
    }
    std::string candidate = first;
    for (int counter = 1; taken(candidate); ++counter) {
        candidate = first.substr(0, stem) + "." + std::to_string(counter) + ".torrent";
    }
    return candidate;
}

bool TorrentCopyNameTaken(const std::string& candidate, const std::string& source,
                          const std::string& bytes) {
    struct stat at {};
    // A failed stat counts as free only when the name is absent; any other failure marks it taken
    // so it is not overwritten.
    if (::stat(candidate.c_str(), &at) != 0) return errno != ENOENT;
    struct stat from {};
    // The same device and inode means the candidate is the source file itself, even when reached
    // through a hard link.
    if (::stat(source.c_str(), &from) == 0 && from.st_dev == at.st_dev &&
        from.st_ino == at.st_ino) {
        return true;
    }
    if (!S_ISREG(at.st_mode) || static_cast<uint64_t>(at.st_size) != bytes.size()) return true;
    const std::optional<std::string> held = FileReadAtMost(candidate, bytes.size());
    // A failed read or different content means another torrent's file; identical bytes mean an
    // earlier copy that may be written again.
    return !held || *held != bytes;
}

}  // namespace kv
