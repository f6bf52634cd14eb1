#include "bencode/unique_paths.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/file_name.h"

namespace kv {
namespace {

// An entry of a folder: the folder's id (0 is the torrent's own folder) and the entry's name.
// Keys name each folder once instead of by its whole path, so a hostile path of a million
// components costs linear time and memory, not the square.
struct EntryKey {
    uint32_t folder = 0;
    std::string name;
    bool operator==(const EntryKey&) const = default;
};

struct EntryKeyHash {
    size_t operator()(const EntryKey& key) const {
        return std::hash<std::string_view>()(key.name) * 31 + key.folder;
    }
};

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        parts.emplace_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

}  // namespace

void MakePathsUnique(std::span<std::string> paths) {
    std::unordered_set<EntryKey, EntryKeyHash> files;
    std::unordered_map<EntryKey, uint32_t, EntryKeyHash> folders;  // entry -> its folder id
    // The next number to try for a name that collided, so a torrent listing one name
    // thousands of times is renamed in linear time.
    std::unordered_map<EntryKey, unsigned, EntryKeyHash> next_number;

    for (std::string& path : paths) {
        std::vector<std::string> parts = SplitPath(path);
        uint32_t folder = 0;
        bool renamed = false;
        for (size_t k = 0; k < parts.size(); ++k) {
            const bool leaf = k + 1 == parts.size();
            auto taken = [&](const std::string& name) {
                EntryKey key{folder, name};
                return files.count(key) > 0 || (leaf && folders.count(key) > 0);
            };
            if (taken(parts[k])) {
                const std::string original = parts[k];
                unsigned& number = next_number[EntryKey{folder, original}];
                do {
                    parts[k] = NumberedFileName(original, ++number);
                } while (taken(parts[k]));
                renamed = true;
            }
            if (leaf) {
                files.insert(EntryKey{folder, parts[k]});
            } else {
                const auto next_id = static_cast<uint32_t>(folders.size() + 1);
                folder = folders.try_emplace(EntryKey{folder, parts[k]}, next_id).first->second;
            }
        }
        if (renamed) {
            path.clear();
            for (size_t k = 0; k < parts.size(); ++k) {
                if (k > 0) path += '/';
                path += parts[k];
            }
        }
    }
}

}  // namespace kv
