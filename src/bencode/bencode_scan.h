// Reading bencoded bytes in place, without building values: for large input from outside
// (tracker replies) of which only a few fields matter. Skipping a value costs a walk over its
// bytes and nothing else, so a reply of megabytes that the caller would cut anyway is never
// turned into millions of values.
//
// The grammar and bounds are those of BDecode: canonical integers, string lengths within the
// input and 32 bits, nesting up to kBDecodeMaxDepth, dictionary keys that are strings and
// end at a NUL byte. Every span handed out lies within the input. Pure code, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv {

// The first byte after the value that starts at p, or nullptr when there is no whole valid
// value before end.
const char* BSkip(const char* p, const char* end);

// The bytes of the one value at the start of `input` (what follows it is not examined), or
// nothing when it is not valid.
std::optional<std::string_view> BValueSpan(std::string_view input);

// The value of an encoded integer, or nothing when `value` is not one.
std::optional<int64_t> BSpanInteger(std::string_view value);
// The bytes of an encoded string, or nothing when `value` is not one.
std::optional<std::string_view> BSpanString(std::string_view value);

// The entries of an encoded dictionary, or the items of an encoded list, one at a time.
// `value` must be a whole valid value (from BValueSpan or from an earlier scan); another
// kind gives no entries.
class BScan {
  public:
    explicit BScan(std::string_view value, char kind);

    // The next entry: the key (dictionaries only, cut at a NUL byte) and the value's bytes.
    bool Next(std::string_view* key, std::string_view* value);
    bool Next(std::string_view* item) { return Next(nullptr, item); }

  private:
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    bool dict_ = false;
};

inline BScan BDictScan(std::string_view value) {
    return BScan(value, 'd');
}
inline BScan BListScan(std::string_view value) {
    return BScan(value, 'l');
}

// The value of the first entry named `key` in an encoded dictionary, as BDictFind finds it.
std::optional<std::string_view> BSpanFind(std::string_view dict, std::string_view key);

}  // namespace kv
