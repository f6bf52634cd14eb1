/*
 * Holds the built-in and active tables as function-local statics, built once on the first call of
 * either accessor. StringBlockSplit rewrites a block in place, so the built-in table points into a
 * private copy of the built-in bytes. Str and StrItems read the active table, whose entries may
 * point into blocks owned by the language loader.
 */
#include "platform/string_table.h"

#include <cstring>
#include <mutex>

#include "platform/builtin_strings.h"

namespace kv {

namespace {

// A copy, because splitting writes NULs into the block.
std::vector<char>& BuiltinCopy() {
    static std::vector<char> copy;
    return copy;
}

StringTable& Builtin() {
    static StringTable table;
    return table;
}

StringTable& Active() {
    static StringTable table;
    return table;
}

}  // namespace

// For example, "A", NUL, "B", 0x01, "C", 0x01, NUL, NUL gives entry 0 "A" of length 1 and entry 1
// "B", NUL, "C", NUL of length 4, with count 2. On failure the table is unchanged, but the block
// may already have had 0x01 bytes turned into NULs.
bool StringBlockSplit(char* block, size_t size, StringTable& table, int min_count) {
    StringTable result;
    size_t pos = 0;
    int number = 0;
    while (true) {
        if (pos >= size) return false;  // no closing empty entry
        const void* end = std::memchr(block + pos, '\0', size - pos);
        if (end == nullptr) return false;
        const size_t length = static_cast<const char*>(end) - (block + pos);
        if (length == 0) break;
        // Rejects an entry beyond the slots or one too long for the 16-bit length.
        if (number >= kStringSlots || length > 0xFFFF) return false;
        for (size_t i = pos; i < pos + length; ++i) {
            if (block[i] == '\x01') block[i] = '\0';
        }
        result.text[number] = block + pos;
        result.length[number] = static_cast<uint16_t>(length);
        ++number;
        pos += length + 1;
    }
    if (number < min_count) return false;
    result.count = number;
    table = result;
    return true;
}

void StringTableInit() {
    static std::once_flag once;
    // call_once makes concurrent first calls build the tables only once.
    std::call_once(once, [] {
        auto& copy = BuiltinCopy();
        copy.assign(kBuiltinStrings, kBuiltinStrings + kBuiltinStringsSize);
        StringBlockSplit(copy.data(), copy.size(), Builtin());
        Active() = Builtin();
    });
}

const StringTable& BuiltinStringTable() {
    StringTableInit();
    return Builtin();
}

StringTable& ActiveStringTable() {
    StringTableInit();
    return Active();
}

const char* Str(int number) {
    const StringTable& table = ActiveStringTable();
    // Slots past count are null and give "". Every text is NUL-terminated, by its block or by
    // std::string.
    if (number < 0 || number >= kStringSlots || table.text[number] == nullptr) return "";
    return table.text[number];
}

std::vector<std::string_view> StrItems(int number) {
    std::vector<std::string_view> items;
    const StringTable& table = ActiveStringTable();
    if (number < 0 || number >= kStringSlots || table.text[number] == nullptr) return items;
    const char* p = table.text[number];
    const char* end = p + table.length[number];
    // Each item is read up to its NUL. For example, "Mon", NUL, "Tue", NUL of length 8 gives "Mon"
    // and "Tue"; the empty last item lies past the end and is not included.
    while (p < end) {
        const std::string_view item(p);
        items.push_back(item);
        p += item.size() + 1;
    }
    // An entry of length 0 gives one empty item.
    if (items.empty()) items.emplace_back();
    return items;
}

}  // namespace kv
