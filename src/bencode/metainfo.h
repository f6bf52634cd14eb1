// Metainfo (.torrent) files: decoding, the info hash, the tracker tiers and the file table.
//
// A Metainfo is built once, on the thread that adds the torrent, and only read afterwards.
// It owns the decoded tree and the file's original bytes; `comment` and `pieces` point into
// the tree (never copied) and stay valid when the record is moved, because they point into
// the tree's heap buffers, not into the record itself.
//
// Paths: every name and path component is cleaned (bytes 0-31, '/', '\' and ':' become '_',
// and a component past 255 bytes is shortened, keeping its extension); path components left
// "", "." or ".." are dropped and the rest joined with '/'; a name left "", "." or ".."
// becomes "_". Paths that come out the same, or where one needs another file as its folder,
// are made distinct by numbering the later one (bencode/unique_paths.h). So no file of a
// torrent can land outside the folder it is saved in, and no two share one file on disk.
// A path of more than kMaxPathComponents components makes the torrent invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bencode/bvalue.h"
#include "bencode/torrent_size_limit.h"
#include "util/identifiers.h"
#include "util/sha1.h"

namespace kv {

// Piece lengths a torrent may use, in bytes.
inline constexpr uint32_t kMinPieceLength = 32768;
inline constexpr uint32_t kMaxPieceLength = 16 * 1024 * 1024;
// Folders a file's path may pass through. Real torrents use a few; a hostile one with
// thousands would make every later walk over its folders (deleting them, say) quadratic.
inline constexpr size_t kMaxPathComponents = 1000;

struct MetainfoFile {
    std::string path;  // single-file: the sanitised name; multi-file: relative, '/'-joined
    uint64_t size = 0;
};

struct Metainfo {
    std::string torrent_path;  // the .torrent file it was loaded from or last saved to
    std::string bytes;         // the file as read: what MetainfoSaveCopy() writes
    BValue tree;               // the decoded file

    InfoHash info_hash{};
    std::vector<std::vector<std::string>> tiers;  // tracker URLs, tier by tier
    uint32_t creation_date = 0;                   // 0 when absent
    std::optional<std::string_view> comment;      // into tree
    bool is_private = false;                      // "private" is 1 in "info"

    std::string name;  // sanitised "name": the file (single-file) or the folder (multi-file)
    bool multi_file = false;
    std::vector<MetainfoFile> files;  // in torrent order
    uint64_t total_size = 0;          // > 0
    uint32_t piece_length = 0;        // kMinPieceLength..kMaxPieceLength
    uint32_t piece_count = 0;         // ceil(total_size / piece_length)
    std::string_view pieces;          // into tree: 20 bytes per piece
    std::string_view info_bytes;      // into bytes: the info dictionary as encoded (hashed)

    Metainfo() = default;
    Metainfo(Metainfo&&) = default;
    Metainfo& operator=(Metainfo&&) = default;
    Metainfo(const Metainfo&) = delete;  // comment and pieces point into this tree
    Metainfo& operator=(const Metainfo&) = delete;

    // The 20-byte digest of a piece (piece < piece_count).
    const uint8_t* PieceDigest(uint32_t piece) const {
        return reinterpret_cast<const uint8_t*>(pieces.data()) + size_t{piece} * kSha1Size;
    }
};

// Reads and parses a .torrent file; null when it cannot be read or is not a valid torrent.
// A file larger than kMaxTorrentFileSize is refused by its size, without being read. `why`,
// when given, gets what is wrong, for "Unable to load ...": the system's text for a file that
// cannot be read ("No such file or directory"), "Pieces of 16 KiB are not supported.", "It
// names no tracker.", or "File is not a valid torrent file!".
// `require_tracker` false takes a torrent without trackers: the program's own copy of a
// torrent that came from a magnet link naming peers only.
std::unique_ptr<Metainfo> TorrentLoad(const std::string& path, std::string* why = nullptr,
                                      bool require_tracker = true);

// Parses the bytes of a .torrent into the record. On failure the record is left as it was.
// torrent_path is kept either way.
[[nodiscard]] bool MetainfoParse(Metainfo& torrent, std::string bytes, std::string* why = nullptr,
                                 bool require_tracker = true);

// Writes the program's copy of the .torrent: the original bytes, so the copy has the same
// info hash even when the file was not canonically encoded. Replaces the file crash-safely;
// on success the record's torrent_path becomes `path`.
[[nodiscard]] bool MetainfoSaveCopy(Metainfo& torrent, const std::string& path);

}  // namespace kv
