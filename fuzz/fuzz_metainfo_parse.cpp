// Parses arbitrary bytes as a .torrent. Whatever is accepted must be consistent, and no file
// path may step outside the torrent's folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bencode/metainfo.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Rejecting empty, ".", ".." and either slash keeps a component from naming a parent or a nested
// folder.
bool SafeComponent(std::string_view c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
           c.find('\\') == std::string_view::npos;
}

// With no later '/', find gives npos, and substr then takes the rest of the string. An empty
// piece, as in "a//b", with a leading or trailing '/', fails.
bool SafePath(std::string_view path) {
    for (size_t at = 0;;) {
        const size_t slash = path.find('/', at);
        if (!SafeComponent(path.substr(at, slash - at))) return false;
        if (slash == std::string_view::npos) return true;
        at = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::Metainfo m;
    if (!kv::MetainfoParse(m, std::string(reinterpret_cast<const char*>(data), size))) return 0;
    Check(!m.tiers.empty() && !m.files.empty() && m.total_size > 0);
    Check(m.piece_length >= kv::kMinPieceLength && m.piece_length <= kv::kMaxPieceLength);
    Check(m.pieces.size() == uint64_t{m.piece_count} * kv::kSha1Size);
    // The pieces must cover every byte. For example, 3 pieces of 16384 cover up to 49152 bytes.
    Check(uint64_t{m.piece_count} * m.piece_length >= m.total_size);
    Check(SafeComponent(m.name));
    uint64_t total = 0;
    for (const kv::MetainfoFile& file : m.files) {
        Check(SafePath(file.path));
        total += file.size;
    }
    Check(total == m.total_size);
    return 0;
}
