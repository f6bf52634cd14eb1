#include "bencode/unique_paths.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/file_name.h"

namespace kv {
namespace {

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

std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

}  // namespace

void MakePathsUnique(std::span<std::string> paths) {
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    // The next number to try for a name that collided, so a torrent listing one name
    // thousands of times is renamed in linear time.
    std::unordered_map<std::string, unsigned> next_number;

    for (std::string& path : paths) {
        std::vector<std::string> parts = SplitPath(path);
        bool renamed = false;
        for (size_t k = 0; k < parts.size(); ++k) {
            const bool leaf = k + 1 == parts.size();
            auto taken = [&](const std::string& prefix) {
                return files.count(prefix) > 0 || (leaf && folders.count(prefix) > 0);
            };
            std::string prefix = JoinParts(parts, k + 1);
            if (!taken(prefix)) continue;
            const std::string original = parts[k];
            unsigned& number = next_number[prefix];
            do {
                parts[k] = NumberedFileName(original, ++number);
                prefix = JoinParts(parts, k + 1);
            } while (taken(prefix));
            renamed = true;
        }
        if (renamed) path = JoinParts(parts, parts.size());
        for (size_t k = 1; k < parts.size(); ++k)
            folders.insert(JoinParts(parts, k));
        files.insert(path);
    }
}

}  // namespace kv
