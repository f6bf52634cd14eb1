// The bencode reader.
//
// Input comes from outside (.torrent files, tracker replies, the update reply), so the reader
// is strict about bounds: nesting is limited to kBDecodeMaxDepth, and a string's length is
// checked against the bytes that remain before anything is allocated, so a hostile
// "4294967295:" costs nothing. Lengths must fit in 32 bits.
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "bencode/bvalue.h"

namespace kv {

namespace {

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

class Decoder {
  public:
    Decoder(const char* end, bool want_info_span) : end_(end), want_info_span_(want_info_span) {}

    // The raw bytes of the last top-level "info" value, when asked for and found.
    const std::optional<std::string_view>& info_span() const { return info_span_; }

    // Decodes the value at p into out; `depth` counts the lists and dictionaries around it.
    // Returns the position after the value, or nullptr.
    const char* Value(const char* p, BValue& out, int depth) {
        if (p == end_) return nullptr;
        char c = *p;
        if (IsDigit(c)) {
            std::string s;
            p = String(p, s);
            if (p) out.SetString(std::move(s));
            return p;
        }
        switch (c) {
            case 'i': {
                int64_t v = 0;
                p = Integer(p + 1, v);
                if (p) out.SetInteger(v);
                return p;
            }
            case 'l':
                return List(p + 1, out, depth + 1);
            case 'd':
                return Dict(p + 1, out, depth + 1);
            default:
                return nullptr;
        }
    }

  private:
    // p is at the first digit of the length.
    const char* String(const char* p, std::string& out) {
        uint64_t length = 0;
        for (;;) {
            if (p == end_) return nullptr;
            char c = *p++;
            if (c == ':') break;
            if (!IsDigit(c)) return nullptr;
            length = length * 10 + static_cast<unsigned>(c - '0');
            if (length > std::numeric_limits<uint32_t>::max()) return nullptr;
        }
        if (length > static_cast<uint64_t>(end_ - p)) return nullptr;
        out.assign(p, static_cast<size_t>(length));
        return p + length;
    }

    // p is after the 'i'. Only canonical forms: no "-0", no leading zeros, no empty number.
    // Digits beyond the 64-bit range wrap, as they always have.
    const char* Integer(const char* p, int64_t& out) {
        bool negative = false;
        if (p != end_ && *p == '-') {
            negative = true;
            ++p;
        }
        if (p == end_) return nullptr;
        if (*p == '0') {
            if (negative || ++p == end_ || *p != 'e') return nullptr;
            out = 0;
            return p + 1;
        }
        if (*p < '1' || *p > '9') return nullptr;
        uint64_t value = 0;
        for (;;) {
            if (p == end_) return nullptr;
            char c = *p++;
            if (c == 'e') break;
            if (!IsDigit(c)) return nullptr;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (negative) value = 0 - value;
        out = static_cast<int64_t>(value);
        return p;
    }

    // p is after the 'l'.
    const char* List(const char* p, BValue& out, int depth) {
        if (depth > kBDecodeMaxDepth) return nullptr;
        BList items;
        for (;;) {
            if (p == end_) return nullptr;
            if (*p == 'e') break;
            p = Value(p, items.emplace_back(), depth);
            if (!p) return nullptr;
        }
        out.SetList();
        out.list() = std::move(items);
        return p + 1;
    }

    // p is after the 'd'.
    const char* Dict(const char* p, BValue& out, int depth) {
        if (depth > kBDecodeMaxDepth) return nullptr;
        BDict entries;
        for (;;) {
            if (p == end_) return nullptr;
            if (*p == 'e') break;
            if (!IsDigit(*p)) return nullptr;  // keys are strings
            BEntry& entry = entries.emplace_back();
            p = String(p, entry.key);
            if (!p) return nullptr;
            const char* value_begin = p;
            p = Value(p, entry.value, depth);
            if (!p) return nullptr;
            if (depth == 1 && want_info_span_ && entry.key == "info") {
                info_span_ = std::string_view(value_begin, p - value_begin);
            }
            // Keys are texts; a NUL byte ends one.
            if (size_t nul = entry.key.find('\0'); nul != std::string::npos) {
                entry.key.resize(nul);
            }
        }
        out.SetDict();
        out.dict() = std::move(entries);
        return p + 1;
    }

    const char* end_;
    bool want_info_span_;
    std::optional<std::string_view> info_span_;
};

}  // namespace

const char* BDecode(const char* begin, const char* end, BValue& out, std::string_view* info_span) {
    if (begin > end) return nullptr;
    Decoder decoder(end, info_span != nullptr);
    BValue value;
    const char* next = decoder.Value(begin, value, 0);
    if (!next) return nullptr;
    out = std::move(value);
    if (info_span && decoder.info_span()) *info_span = *decoder.info_span();
    return next;
}

}  // namespace kv
