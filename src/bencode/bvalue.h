// Bencode values: the in-memory tree of every structured file and message of the program
// (.torrent files, resume.dat, settings.dat, tracker replies, the update reply).
//
// A BValue owns everything below it. Decoded dictionaries keep the input's order and accept
// unsorted and repeated keys (lookups return the first match); dictionaries built with
// BDictSet() keep their keys sorted and unique, so built trees encode canonically. Keys are
// texts: a key holding a NUL byte is cut at it.
//
// Nothing here locks; a tree belongs to whoever holds it. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv {

enum class BKind : uint8_t {
    kNone = 0,  // "nothing": what a caller passes in before decoding
    kInteger = 1,
    kString = 3,
    kList = 4,
    kDict = 5,
};

class BValue;
struct BEntry;
using BList = std::vector<BValue>;
using BDict = std::vector<BEntry>;

class BValue {
  public:
    BValue() = default;

    BKind kind() const { return static_cast<BKind>(KindCodes[data_.index()]); }
    bool IsInteger() const { return kind() == BKind::kInteger; }
    bool IsString() const { return kind() == BKind::kString; }
    bool IsList() const { return kind() == BKind::kList; }
    bool IsDict() const { return kind() == BKind::kDict; }

    // Accessors for a value of the matching kind (checked by the caller).
    int64_t integer() const { return std::get<int64_t>(data_); }
    const std::string& string() const { return std::get<std::string>(data_); }
    const BList& list() const { return std::get<BList>(data_); }
    BList& list() { return std::get<BList>(data_); }
    const BDict& dict() const { return std::get<BDict>(data_); }
    BDict& dict() { return std::get<BDict>(data_); }

    // Defined below BEntry: assigning to the variant needs every alternative complete.
    void SetInteger(int64_t v);
    void SetString(std::string s);
    void SetList();
    void SetDict();
    void Clear();

  private:
    static constexpr uint8_t KindCodes[] = {0, 1, 3, 4, 5};
    std::variant<std::monostate, int64_t, std::string, BList, BDict> data_;
};

struct BEntry {
    std::string key;
    BValue value;
};

inline void BValue::SetInteger(int64_t v) {
    data_ = v;
}
inline void BValue::SetString(std::string s) {
    data_ = std::move(s);
}
inline void BValue::SetList() {
    data_ = BList();
}
inline void BValue::SetDict() {
    data_ = BDict();
}
inline void BValue::Clear() {
    data_ = std::monostate();
}

// Nesting deeper than this is refused by the decoder: real files use fewer than 8 levels, and
// hostile input must not be able to exhaust the stack.
inline constexpr int kBDecodeMaxDepth = 64;

// Decodes exactly one value starting at begin; bytes after it are not examined. Returns the
// first byte after the value, or nullptr on failure (then `out` is left as it was). When
// info_span is given it receives the raw bytes of the value under "info" in the top-level
// dictionary (the last occurrence when repeated); it is left alone when there is none.
const char* BDecode(const char* begin, const char* end, BValue& out,
                    std::string_view* info_span = nullptr);

// Encodes the value; dictionaries are written in their stored order.
std::string BEncode(const BValue& value);

// Encodes the value and replaces the file with it (through the crash-safe FileWriteAll).
// True when every byte was written.
bool BSaveFile(const BValue& value, const std::string& path);

// Lookups in a dictionary; results point into the tree. A non-dictionary finds nothing.
const BValue* BDictFind(const BValue& dict, std::string_view key);
const BValue* BDictGetDict(const BValue& dict, std::string_view key);
const BValue* BDictGetList(const BValue& dict, std::string_view key);
const std::string* BDictGetString(const BValue& dict, std::string_view key);
const std::string* BDictGetStringN(const BValue& dict, std::string_view key, size_t n);
int32_t BDictGetInt(const BValue& dict, std::string_view key, int32_t def);  // low 32 bits
int64_t BDictGetInt64(const BValue& dict, std::string_view key, int64_t def);

// Lookups in a list by index (index < count); null when the element has another kind.
const BValue* BListGetDict(const BValue& list, size_t index);
const BValue* BListGetList(const BValue& list, size_t index);
const std::string* BListGetString(const BValue& list, size_t index);

// Builders. BDictSet returns the slot for the key, replacing an existing entry's value or
// inserting a new entry before the first greater key (byte order), so order stays sorted.
void BMakeDict(BValue& slot);
void BMakeList(BValue& slot);
BValue& BDictSet(BValue& dict, std::string_view key);
BValue& BListAppend(BValue& list);
void BSetInt64(BValue& slot, int64_t value);
void BSetInt(BValue& slot, int32_t value);  // sign-extended
void BSetString(BValue& slot, std::string bytes);

}  // namespace kv
