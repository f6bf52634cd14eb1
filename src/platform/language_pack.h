// The language pack: translations of the UI string block, compressed, one block per language.
//
// Layout (little-endian): a 32-byte header (the magic text NUL-padded to 24 bytes, the version
// word, the language count, 3 reserved bytes), then one 68-byte record per language (key,
// display name, offset, compressed and inflated size, SHA-1 of the compressed bytes), and the
// raw DEFLATE blocks wherever the records point. An inflated block has the shape of the
// built-in string block.
//
// The pack lies beside the program or in the settings folder, where anyone may have put
// anything: every field is checked, and a pack or language that fails a check is simply not
// used. Nothing here touches the string table; language.cpp decides what to do with a block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file.h"
#include "util/sha1.h"

namespace kv {

inline constexpr char kLanguagePackMagic[] = "Kavolin Language File\n";
inline constexpr size_t kLanguagePackMagicSize = 24;
// The same number the update check sends as its version: a pack made for another build is
// refused whole.
inline constexpr uint32_t kLanguagePackVersion = 0x022F0121;
inline constexpr size_t kLanguagePackHeaderSize = 32;
inline constexpr size_t kLanguageRecordSize = 68;
// Both sizes of a block must stay below this.
inline constexpr uint32_t kLanguageBlockLimit = 65536;

struct LanguageRecord {
    uint32_t key = 0;  // two or three lower-case letters, NUL-padded, read as one word
    std::string name;  // display name as stored (the language's own code page)
    uint32_t offset = 0;
    uint32_t compressed_size = 0;
    uint32_t inflated_size = 0;
    Sha1Digest digest{};
};

// Reads exactly `size` bytes at `offset`; false on a short read.
using PackReader = std::function<bool(uint64_t offset, void* out, size_t size)>;

PackReader PackReaderOfBytes(std::string_view bytes);
PackReader PackReaderOfFile(const FileHandle& file);

// The header's records; nullopt for a short read, a wrong magic or a wrong version word.
std::optional<std::vector<LanguageRecord>> LanguagePackRecords(const PackReader& read);

// One language's inflated block (not yet split, still in its code page). nullopt when a size
// is out of bounds, the bytes cannot be read, their digest differs or they do not inflate to
// at most `inflated_size` bytes; *why then names the reason for the log.
std::optional<std::string> LanguageBlockRead(const PackReader& read, const LanguageRecord& record,
                                             const char** why = nullptr);

// The key word of a language name ("de" -> 'd' | 'e' << 8); its first 4 bytes count.
uint32_t LanguageKeyOf(std::string_view name);

}  // namespace kv
