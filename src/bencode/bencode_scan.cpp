/*
 * Walks bencoded bytes in place to check them and find where each value ends, without building any
 * values. SkipString and SkipInteger each check one scalar, and Skip recurses through lists and
 * dictionaries under the same depth limit as BDecode. BValueSpan, BSpanInteger and BSpanString
 * accept input only when it holds one whole value of the asked kind. BScan keeps a cursor between
 * the opening letter and the closing 'e', and each Next call moves it past one entry. So entries
 * come out in stored order, and a scanner is spent once it reaches the end.
 */
#include "bencode/bencode_scan.h"

#include <limits>

#include "bencode/bvalue.h"

namespace kv {
namespace {

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// p is at the first digit of the length; the string's bytes go to *bytes when given.
const char* SkipString(const char* p, const char* end, std::string_view* bytes) {
    uint64_t length = 0;
    for (;;) {
        if (p == end) return nullptr;
        const char c = *p++;
        if (c == ':') break;
        if (!IsDigit(c)) return nullptr;
        length = length * 10 + static_cast<unsigned>(c - '0');
        // The limit is checked after every digit, so the running length stays under 2^32 * 10 and
        // the uint64_t never overflows. For "5:hello" the length is 5, and the check on the next
        // line requires 5 bytes to remain.
        if (length > std::numeric_limits<uint32_t>::max()) return nullptr;
    }
    if (length > static_cast<uint64_t>(end - p)) return nullptr;
    if (bytes) *bytes = std::string_view(p, static_cast<size_t>(length));
    return p + length;
}

// p is after the 'i'; the same canonical forms as the decoder, with the same wrap.
const char* SkipInteger(const char* p, const char* end, int64_t* out) {
    bool negative = false;
    if (p != end && *p == '-') {
        negative = true;
        ++p;
    }
    if (p == end) return nullptr;
    if (*p == '0') {
        if (negative || ++p == end || *p != 'e') return nullptr;
        if (out) *out = 0;
        return p + 1;
    }
    if (*p < '1' || *p > '9') return nullptr;
    uint64_t value = 0;
    for (;;) {
        if (p == end) return nullptr;
        const char c = *p++;
        if (c == 'e') break;
        if (!IsDigit(c)) return nullptr;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Negating in unsigned arithmetic and then converting gives the two's complement value: "i-5e"
    // reads 5, which becomes 2^64 - 5, which converts to -5.
    if (negative) value = 0 - value;
    if (out) *out = static_cast<int64_t>(value);
    return p;
}

const char* Skip(const char* p, const char* end, int depth) {
    if (p == end) return nullptr;
    const char c = *p;
    if (IsDigit(c)) return SkipString(p, end, nullptr);
    if (c == 'i') return SkipInteger(p + 1, end, nullptr);
    if (c != 'l' && c != 'd') return nullptr;
    // Depth is counted on entering a container, so a top-level list is depth 1. Nesting of 64
    // passes and 65 fails, the same as the decoder, which is called from depth 0.
    if (++depth > kBDecodeMaxDepth) return nullptr;
    ++p;
    for (;;) {
        if (p == end) return nullptr;
        if (*p == 'e') return p + 1;
        // An entry is a key followed by its value. If an 'e' comes right after a key, the call to
        // Skip fails, so "d3:fooe" is refused.
        if (c == 'd') {
            if (!IsDigit(*p)) return nullptr;  // keys are strings
            p = SkipString(p, end, nullptr);
            if (!p) return nullptr;
        }
        p = Skip(p, end, depth);
        if (!p) return nullptr;
    }
}

}  // namespace

const char* BSkip(const char* p, const char* end) {
    if (p > end) return nullptr;
    return Skip(p, end, 0);
}

std::optional<std::string_view> BValueSpan(std::string_view input) {
    const char* end = BSkip(input.data(), input.data() + input.size());
    if (!end) return std::nullopt;
    return input.substr(0, static_cast<size_t>(end - input.data()));
}

std::optional<int64_t> BSpanInteger(std::string_view value) {
    if (value.empty() || value.front() != 'i') return std::nullopt;
    int64_t out = 0;
    const char* end = value.data() + value.size();
    // The integer must end exactly at the span's end, so "i5ex" and "i5" both give nothing.
    if (SkipInteger(value.data() + 1, end, &out) != end) return std::nullopt;
    return out;
}

std::optional<std::string_view> BSpanString(std::string_view value) {
    if (value.empty() || !IsDigit(value.front())) return std::nullopt;
    std::string_view bytes;
    const char* end = value.data() + value.size();
    if (SkipString(value.data(), end, &bytes) != end) return std::nullopt;
    return bytes;
}

BScan::BScan(std::string_view value, char kind) {
    // With fewer than two bytes or the wrong opening letter, at_ stays null and Next returns false
    // at once. For "le", at_ equals end_, so there are no items.
    if (value.size() < 2 || value.front() != kind) return;
    at_ = value.data() + 1;
    // Entries are skipped only up to end_, so the closing 'e' is never taken for part of an entry.
    end_ = value.data() + value.size() - 1;  // the closing 'e'
    dict_ = kind == 'd';
}

bool BScan::Next(std::string_view* key, std::string_view* value) {
    if (at_ == nullptr || at_ >= end_) return false;
    const char* p = at_;
    if (dict_) {
        std::string_view name;
        p = SkipString(p, end_, &name);
        if (!p) return false;
        // The key is cut at a NUL byte as the decoder's Dict does, so names match what BDictFind
        // sees on a decoded tree.
        if (const size_t nul = name.find('\0'); nul != std::string_view::npos) {
            name = name.substr(0, nul);
        }
        if (key) *key = name;
    }
    // The whole value was checked once; this only finds where the entry ends.
    const char* next = BSkip(p, end_);
    if (!next) {
        // Clearing the cursor makes every later call return false instead of retrying from the
        // same entry.
        at_ = nullptr;
        return false;
    }
    *value = std::string_view(p, static_cast<size_t>(next - p));
    at_ = next;
    return true;
}

std::optional<std::string_view> BSpanFind(std::string_view dict, std::string_view key) {
    BScan scan = BDictScan(dict);
    std::string_view name;
    std::string_view value;
    while (scan.Next(&name, &value)) {
        // Returns the first match, as BDictFind does when a decoded dictionary repeats a key.
        if (name == key) return value;
    }
    return std::nullopt;
}

}  // namespace kv
