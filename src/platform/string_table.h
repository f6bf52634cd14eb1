// The user interface's string table: every text a window shows is read by number with `Str`.
//
// A string block holds the entries in number order, each ending with a NUL; a list entry
// (drop-down items, week days, tab names) separates its items with 0x01 and ends the list with
// one, so its last item is empty. Splitting a block turns each 0x01 into a NUL, so the items of
// an entry follow one another as NUL-terminated texts, and records each entry's length (items
// and separators, without the final NUL).
//
// The active table starts as the built-in English block; a language pack or the override file
// may replace entries at start-up. It is built on the UI thread before any window exists and only
// read afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr int kStringSlots = 450;
inline constexpr int kBuiltinStringCount = 398;

struct StringTable {
    std::array<const char*, kStringSlots> text{};
    std::array<uint16_t, kStringSlots> length{};
    int count = 0;  // entries found before the closing empty entry
};

// Splits `block` in place (0x01 becomes NUL) into `table`. False when the block holds fewer than
// `min_count` entries, more than fit, an entry over 65535 bytes, or no closing empty entry: a
// block of another version of the program. A translation may be shorter than the built-in
// block (its missing entries stay English), so the language loader passes a smaller minimum.
bool StringBlockSplit(char* block, size_t size, StringTable& table,
                      int min_count = kBuiltinStringCount);

// Builds the built-in table and makes it the active one. Idempotent.
void StringTableInit();

// The built-in (English) table, and the active one that the user interface reads.
const StringTable& BuiltinStringTable();
StringTable& ActiveStringTable();

// The active text of a string number; "" for a number outside the table. For a list entry this
// is its first item.
const char* Str(int number);

// The items of a list entry (without the empty last one); a plain entry gives one item.
std::vector<std::string_view> StrItems(int number);

}  // namespace kv
