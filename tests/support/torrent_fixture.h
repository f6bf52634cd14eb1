// A small torrent made by the test itself: deterministic data, its .torrent bytes encoded
// with the program's own bencode writer and SHA-1, and helpers to put the data on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bencode/bvalue.h"
#include "os/file.h"
#include "util/sha1.h"

namespace kv::test {

struct FixtureFile {
    std::string path;  // relative, '/'-joined (multi-file) or the file name (single-file)
    uint64_t size = 0;
};

struct TorrentFixture {
    std::string name = "fixture";
    bool multi_file = true;
    uint32_t piece_length = 32768;
    std::vector<FixtureFile> files;
    // A torrent needs a tracker; nothing listens on port 1 and nothing is sent to it.
    std::vector<std::vector<std::string>> tiers = {{"http://127.0.0.1:1/announce"}};
    uint8_t seed = 0;  // varies the data between fixtures

    uint64_t TotalSize() const {
        uint64_t total = 0;
        for (const FixtureFile& f : files)
            total += f.size;
        return total;
    }
    uint32_t PieceCount() const {
        return static_cast<uint32_t>((TotalSize() + piece_length - 1) / piece_length);
    }
    uint8_t Byte(uint64_t i) const {
        return static_cast<uint8_t>((i * 131 + (i >> 8) + seed * 7) & 0xFF);
    }
    std::string Data(uint64_t offset, uint64_t length) const {
        std::string out(length, '\0');
        for (uint64_t i = 0; i < length; ++i)
            out[i] = static_cast<char>(Byte(offset + i));
        return out;
    }
    std::vector<uint8_t> Block(uint64_t offset, uint32_t length) const {
        std::vector<uint8_t> out(length);
        for (uint32_t i = 0; i < length; ++i)
            out[i] = Byte(offset + i);
        return out;
    }
    uint64_t FileOffset(size_t index) const {
        uint64_t offset = 0;
        for (size_t i = 0; i < index; ++i)
            offset += files[i].size;
        return offset;
    }

    std::string Bencode() const {
        BValue root;
        BMakeDict(root);
        if (!tiers.empty() && !tiers.front().empty()) {
            BSetString(BDictSet(root, "announce"), tiers.front().front());
            BValue& list = BDictSet(root, "announce-list");
            BMakeList(list);
            for (const auto& tier : tiers) {
                BValue& urls = BListAppend(list);
                BMakeList(urls);
                for (const std::string& url : tier)
                    BSetString(BListAppend(urls), url);
            }
        }
        BValue& info = BDictSet(root, "info");
        BMakeDict(info);
        if (multi_file) {
            BValue& list = BDictSet(info, "files");
            BMakeList(list);
            for (const FixtureFile& f : files) {
                BValue& entry = BListAppend(list);
                BMakeDict(entry);
                BSetInt64(BDictSet(entry, "length"), static_cast<int64_t>(f.size));
                BValue& path = BDictSet(entry, "path");
                BMakeList(path);
                size_t start = 0;
                while (start <= f.path.size()) {
                    const size_t slash = f.path.find('/', start);
                    const size_t end = slash == std::string::npos ? f.path.size() : slash;
                    BSetString(BListAppend(path), f.path.substr(start, end - start));
                    start = end + 1;
                }
            }
            BSetString(BDictSet(info, "name"), name);
        } else {
            BSetInt64(BDictSet(info, "length"), static_cast<int64_t>(files.front().size));
            BSetString(BDictSet(info, "name"), files.front().path);
        }
        BSetInt(BDictSet(info, "piece length"), static_cast<int32_t>(piece_length));
        std::string pieces;
        const uint64_t total = TotalSize();
        for (uint64_t offset = 0; offset < total; offset += piece_length) {
            const std::string piece =
                Data(offset, std::min<uint64_t>(piece_length, total - offset));
            const Sha1Digest digest = Sha1Hash(piece);
            pieces.append(reinterpret_cast<const char*>(digest.data()), digest.size());
        }
        BSetString(BDictSet(info, "pieces"), pieces);
        return BEncode(root);
    }

    // Where file i lives for a torrent saved under `data_dir` (the folder the user chose).
    std::string FilePath(const std::string& data_dir, size_t i) const {
        return multi_file ? data_dir + "/" + name + "/" + files[i].path
                          : data_dir + "/" + files[i].path;
    }
    // The storage's data path: the torrent's folder, or the single file's full path.
    std::string DataPath(const std::string& data_dir) const {
        return multi_file ? data_dir + "/" + name : data_dir + "/" + files.front().path;
    }

    // Writes file i with the right bytes.
    void WriteFile(const std::string& data_dir, size_t i) const {
        const std::string path = FilePath(data_dir, i);
        (void)CreateDirectories(path.substr(0, path.find_last_of('/')));
        (void)FileWriteAll(path, Data(FileOffset(i), files[i].size));
    }
    void WriteAllFiles(const std::string& data_dir) const {
        for (size_t i = 0; i < files.size(); ++i)
            WriteFile(data_dir, i);
    }
};

// Three files over four 32 KiB pieces; pieces 0 and 1 span file boundaries.
inline TorrentFixture SmallMultiFile(uint8_t seed = 0) {
    TorrentFixture f;
    // Distinct seeds give distinct folders, so fixtures can sit side by side.
    f.name = seed == 0 ? "album" : "album" + std::to_string(seed);
    f.seed = seed;
    f.files = {{"a.bin", 40000}, {"sub/b.bin", 70000}, {"c.bin", 20000}};
    return f;
}

inline TorrentFixture SmallSingleFile(uint8_t seed = 0) {
    TorrentFixture f;
    f.multi_file = false;
    f.seed = seed;
    f.files = {{seed == 0 ? "movie.bin" : "movie" + std::to_string(seed) + ".bin", 100000}};
    return f;
}

}  // namespace kv::test
