// Metainfo parsing: the checks that decide whether a .torrent is accepted, and the file table.
#include "bencode/metainfo.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bencode/unique_paths.h"
#include "os/error_code.h"
#include "os/file.h"
#include "util/file_name.h"
#include "util/url_check.h"

namespace kv {

namespace {

constexpr const char* kNotATorrent = "File is not a valid torrent file!";

// Joins a file's "path" components: each cleaned, and dropped when that leaves "", "." or
// "..". Null when the list is empty or too long, holds a non-string, or nothing is left to
// name a file.
std::optional<std::string> JoinPath(const BValue* components) {
    if (!components || components->list().empty()) return std::nullopt;
    if (components->list().size() > kMaxPathComponents) return std::nullopt;
    std::string path;
    for (const BValue& component : components->list()) {
        if (!component.IsString()) return std::nullopt;
        std::string part = CleanFileNameBytes(component.string());
        if (IsDotName(part)) continue;
        if (!path.empty()) path += '/';
        path += part;
    }
    if (path.empty()) return std::nullopt;
    return path;
}

// Tiers from "announce-list" when it is a list (a tier per sub-list that holds at least one
// usable URL), else the single "announce" URL when it is usable. A URL that could not go into
// a request (a CR or LF would smuggle headers onto the wire) is left out like a non-string,
// so the torrent keeps its other trackers.
std::vector<std::vector<std::string>> ReadTiers(const BValue& root) {
    std::vector<std::vector<std::string>> tiers;
    if (const BValue* list = BDictGetList(root, "announce-list")) {
        for (const BValue& element : list->list()) {
            if (!element.IsList()) continue;
            std::vector<std::string> tier;
            for (const BValue& url : element.list()) {
                if (url.IsString() && UrlUsable(url.string())) tier.push_back(url.string());
            }
            if (!tier.empty()) tiers.push_back(std::move(tier));
        }
    } else if (const std::string* url = BDictGetString(root, "announce"); url && UrlUsable(*url)) {
        tiers.push_back({*url});
    }
    return tiers;
}

// A torrent whose top level holds "info" twice would be hashed from one dictionary and read
// from another (the hash takes the last, lookups the first): one swarm's hash with another
// content's files and digests.
bool HasSingleInfo(const BValue& root) {
    int count = 0;
    for (const BEntry& entry : root.dict())
        count += entry.key == "info";
    return count == 1;
}

// Adds a file size to the total; false for a negative size or a total past int64.
bool AddSize(int64_t size, uint64_t& total) {
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (size < 0 || static_cast<uint64_t>(size) > kMax - total) return false;
    total += static_cast<uint64_t>(size);
    return true;
}

bool Parse(Metainfo& m, std::string* why, bool require_tracker) {
    const auto fail = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    std::string_view info_span;
    const char* begin = m.bytes.data();
    if (!BDecode(begin, begin + m.bytes.size(), m.tree, &info_span)) return fail(kNotATorrent);
    if (!m.tree.IsDict() || !info_span.data() || !HasSingleInfo(m.tree)) return fail(kNotATorrent);
    m.info_hash = Sha1Hash(info_span);
    m.info_bytes = info_span;

    m.tiers = ReadTiers(m.tree);
    if (m.tiers.empty() && require_tracker) return fail("It names no tracker.");
    m.creation_date = static_cast<uint32_t>(BDictGetInt(m.tree, "creation date", 0));
    if (const std::string* comment = BDictGetString(m.tree, "comment")) m.comment = *comment;

    const BValue* info = BDictGetDict(m.tree, "info");
    if (!info) return fail(kNotATorrent);
    m.is_private = BDictGetInt64(*info, "private", 0) == 1;

    // Checked in 64 bits: a value past 2^32 must not pass on its low half.
    const int64_t piece_length = BDictGetInt64(*info, "piece length", 0);
    if (piece_length < kMinPieceLength || piece_length > kMaxPieceLength) {
        if (piece_length <= 0 || piece_length % 1024 != 0) return fail(kNotATorrent);
        return fail("Pieces of " + std::to_string(piece_length / 1024) + " KiB are not supported.");
    }
    m.piece_length = static_cast<uint32_t>(piece_length);

    const std::string* name = BDictGetString(*info, "name");
    if (!name) return fail(kNotATorrent);
    m.name = SafeFileName(*name);

    uint64_t total = 0;
    if (const BValue* files = BDictGetList(*info, "files")) {
        m.multi_file = true;
        for (const BValue& file : files->list()) {
            if (!file.IsDict()) return fail(kNotATorrent);
            const int64_t size = BDictGetInt64(file, "length", 0);
            std::optional<std::string> path = JoinPath(BDictGetList(file, "path"));
            if (!path || !AddSize(size, total)) return fail(kNotATorrent);
            m.files.push_back({std::move(*path), static_cast<uint64_t>(size)});
        }
        std::vector<std::string> paths;
        paths.reserve(m.files.size());
        for (MetainfoFile& file : m.files)
            paths.push_back(std::move(file.path));
        MakePathsUnique(paths);
        for (size_t i = 0; i < paths.size(); ++i)
            m.files[i].path = std::move(paths[i]);
    } else {
        const int64_t size = BDictGetInt64(*info, "length", 0);
        if (!AddSize(size, total)) return fail(kNotATorrent);
        m.files.push_back({m.name, static_cast<uint64_t>(size)});
    }
    // Nothing to download: the ratio and copy counts would divide by zero.
    if (total == 0) return fail(kNotATorrent);
    m.total_size = total;

    const uint64_t piece_count = (total + m.piece_length - 1) / m.piece_length;
    if (piece_count > std::numeric_limits<uint32_t>::max()) return fail(kNotATorrent);
    m.piece_count = static_cast<uint32_t>(piece_count);

    const std::string* pieces = BDictGetString(*info, "pieces");
    if (!pieces || pieces->size() != piece_count * kSha1Size) return fail(kNotATorrent);
    m.pieces = *pieces;
    return true;
}

}  // namespace

bool MetainfoParse(Metainfo& torrent, std::string bytes, std::string* why, bool require_tracker) {
    Metainfo parsed;
    parsed.bytes = std::move(bytes);
    if (!Parse(parsed, why, require_tracker)) return false;
    parsed.torrent_path = std::move(torrent.torrent_path);
    torrent = std::move(parsed);
    return true;
}

std::unique_ptr<Metainfo> TorrentLoad(const std::string& path, std::string* why,
                                      bool require_tracker) {
    ErrorCode error = kErrSuccess;
    std::optional<std::string> bytes = FileReadAtMost(path, kMaxTorrentFileSize, &error);
    if (!bytes) {
        if (why) *why = ErrorText(error);
        return nullptr;
    }
    auto torrent = std::make_unique<Metainfo>();
    torrent->torrent_path = path;
    if (!MetainfoParse(*torrent, std::move(*bytes), why, require_tracker)) return nullptr;
    return torrent;
}

bool MetainfoSaveCopy(Metainfo& torrent, const std::string& path) {
    if (torrent.bytes.empty()) return false;  // nothing was parsed into this record
    if (!FileWriteAll(path, torrent.bytes)) return false;
    torrent.torrent_path = path;
    return true;
}

}  // namespace kv
