// Lookups and builders of BValue trees.
#include "bencode/bvalue.h"

#include <algorithm>

namespace kv {

namespace {

// Keys are texts: whatever follows a NUL byte is not part of the key.
std::string_view KeyText(std::string_view key) {
    // With no NUL byte, find returns npos and substr keeps the whole key.
    return key.substr(0, key.find('\0'));
}

}  // namespace

const BValue* BDictFind(const BValue& dict, std::string_view key) {
    if (!dict.IsDict()) return nullptr;
    for (const BEntry& entry : dict.dict()) {
        // The search is linear and returns the first match, because decoded dictionaries may be
        // unsorted and may repeat keys.
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

const BValue* BDictGetDict(const BValue& dict, std::string_view key) {
    const BValue* v = BDictFind(dict, key);
    return v && v->IsDict() ? v : nullptr;
}

const BValue* BDictGetList(const BValue& dict, std::string_view key) {
    const BValue* v = BDictFind(dict, key);
    return v && v->IsList() ? v : nullptr;
}

const std::string* BDictGetString(const BValue& dict, std::string_view key) {
    const BValue* v = BDictFind(dict, key);
    return v && v->IsString() ? &v->string() : nullptr;
}

const std::string* BDictGetStringN(const BValue& dict, std::string_view key, size_t n) {
    const std::string* s = BDictGetString(dict, key);
    return s && s->size() == n ? s : nullptr;
}

int32_t BDictGetInt(const BValue& dict, std::string_view key, int32_t def) {
    const BValue* v = BDictFind(dict, key);
    if (!v || !v->IsInteger()) return def;
    // Passing through uint32_t keeps the low 32 bits: 2^32 + 1 gives 1.
    return static_cast<int32_t>(static_cast<uint32_t>(v->integer()));
}

int64_t BDictGetInt64(const BValue& dict, std::string_view key, int64_t def) {
    const BValue* v = BDictFind(dict, key);
    return v && v->IsInteger() ? v->integer() : def;
}

namespace {

const BValue* ListElement(const BValue& list, size_t index, BKind kind) {
    // A non-list or an index past the end gives null instead of reading out of range.
    if (!list.IsList() || index >= list.list().size()) return nullptr;
    const BValue& v = list.list()[index];
    return v.kind() == kind ? &v : nullptr;
}

}  // namespace

const BValue* BListGetDict(const BValue& list, size_t index) {
    return ListElement(list, index, BKind::kDict);
}

const BValue* BListGetList(const BValue& list, size_t index) {
    return ListElement(list, index, BKind::kList);
}

const std::string* BListGetString(const BValue& list, size_t index) {
    const BValue* v = ListElement(list, index, BKind::kString);
    return v ? &v->string() : nullptr;
}

void BMakeDict(BValue& slot) {
    slot.SetDict();
}

void BMakeList(BValue& slot) {
    slot.SetList();
}

// A slot that is not yet a dictionary (or list) becomes an empty one first, so a freshly
// made slot can be filled without a separate BMakeDict() call.
BValue& BDictSet(BValue& dict, std::string_view key) {
    // Any other kind, a list with its items included, is replaced by an empty dictionary.
    if (!dict.IsDict()) dict.SetDict();
    // The key is cut before comparing, so "a\0b" and "a" name the same entry.
    key = KeyText(key);
    BDict& entries = dict.dict();
    for (BEntry& entry : entries) {
        if (entry.key == key) {
            // The entry keeps its place, so the order is unchanged. Its value becomes kNone, so
            // the caller fills an empty slot.
            entry.value.Clear();
            return entry.value;
        }
    }
    // std::string compares bytes as unsigned char, the same order as strcmp.
    auto pos = std::find_if(entries.begin(), entries.end(),
                            [key](const BEntry& e) { return std::string_view(e.key) > key; });
    // Inserting before the first greater key keeps a sorted dictionary sorted: with "a" and "c",
    // the key "b" goes before "c". The insert may move entries, so slots returned by earlier calls
    // on this dictionary can dangle.
    pos = entries.insert(pos, BEntry{std::string(key), BValue()});
    return pos->value;
}

BValue& BListAppend(BValue& list) {
    if (!list.IsList()) list.SetList();
    // The returned slot lives in the vector, so a later append may reallocate and invalidate it.
    return list.list().emplace_back();
}

void BSetInt64(BValue& slot, int64_t value) {
    slot.SetInteger(value);
}

void BSetInt(BValue& slot, int32_t value) {
    // The int32_t converts to int64_t, keeping its sign, so -1 is stored as -1.
    slot.SetInteger(value);
}

void BSetString(BValue& slot, std::string bytes) {
    slot.SetString(std::move(bytes));
}

}  // namespace kv
