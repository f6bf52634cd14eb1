#include "util/file_name.h"

#include <algorithm>

namespace kv {
namespace {

constexpr size_t kMaxExtensionBytes = 32;

// Where the extension starts: the last '.', unless it opens the name (".bashrc" is all
// stem) or what follows is too long to be an extension. name.size() when there is none.
size_t ExtensionStart(std::string_view name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return name.size();
    if (name.size() - dot - 1 > kMaxExtensionBytes) return name.size();
    return dot;
}

// The longest prefix of `text` of at most `limit` bytes that does not end inside a UTF-8
// sequence.
std::string_view Utf8Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

// stem + middle + extension in at most `limit` bytes, the stem giving way first.
std::string Fit(std::string_view name, std::string_view middle, size_t limit) {
    const size_t ext_at = ExtensionStart(name);
    std::string_view stem = name.substr(0, ext_at);
    std::string_view ext = name.substr(ext_at);
    if (middle.size() + ext.size() >= limit) {
        // No room left for any stem next to the extension: the extension goes instead.
        stem = name;
        ext = {};
    }
    const size_t room = limit > middle.size() + ext.size() ? limit - middle.size() - ext.size() : 0;
    std::string out(Utf8Prefix(stem, room));
    out += middle;
    out += ext;
    return out;
}

}  // namespace

std::string CleanFileNameBytes(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || c == '/' || c == '\\' || c == ':') c = '_';
    }
    return ShortenFileName(out);
}

bool IsDotName(std::string_view name) {
    return name.empty() || name == "." || name == "..";
}

std::string SafeFileName(std::string_view name) {
    std::string out = CleanFileNameBytes(name);
    if (IsDotName(out)) out.assign(1, '_');
    return out;
}

std::string ShortenFileName(std::string_view name, size_t limit) {
    if (name.size() <= limit) return std::string(name);
    return Fit(name, {}, limit);
}

std::string NumberedFileName(std::string_view name, unsigned number) {
    std::string mark(1, '.');
    mark += std::to_string(number);
    return Fit(name, mark, kMaxFileNameBytes);
}

}  // namespace kv
