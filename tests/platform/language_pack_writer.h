// Builds language packs for tests: valid ones from edited copies of the built-in block, and
// damaged ones by editing a record or the bytes afterwards.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/language_pack.h"
#include "platform/string_table.h"
#include "tests/support/deflate.h"
#include "util/sha1.h"

namespace kv::test {

struct PackLanguage {
    std::string key;    // "de"
    std::string name;   // display name, in the language's code page
    std::string block;  // the uncompressed string block
};

// The built-in block with some entries replaced ('|' stands for the item separator 0x01) and
// cut to `count` entries.
inline std::string StringBlock(const std::map<int, std::string>& changes,
                               int count = kBuiltinStringCount) {
    const StringTable& builtin = BuiltinStringTable();
    std::string block;
    for (int n = 0; n < count; ++n) {
        std::string entry;
        if (auto it = changes.find(n); it != changes.end()) {
            entry = it->second;
            for (char& c : entry)
                if (c == '|') c = '\x01';
        } else {
            entry.assign(builtin.text[n], builtin.length[n]);
            for (char& c : entry)
                if (c == '\0') c = '\x01';
        }
        block += entry;
        block += '\0';
    }
    block += '\0';
    return block;
}

inline void PutLE32(std::string& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>(value >> (8 * i));
}

// Offsets of a record's fields, for tests that damage one.
inline constexpr size_t kRecordOffset = 36;
inline constexpr size_t kRecordCompressed = 40;
inline constexpr size_t kRecordInflated = 44;
inline constexpr size_t kRecordDigest = 48;
inline size_t RecordAt(int i) {
    return kLanguagePackHeaderSize + static_cast<size_t>(i) * kLanguageRecordSize;
}

inline std::string LanguagePackBuild(const std::vector<PackLanguage>& languages) {
    std::string pack(kLanguagePackHeaderSize + languages.size() * kLanguageRecordSize, '\0');
    std::memcpy(pack.data(), kLanguagePackMagic, sizeof kLanguagePackMagic - 1);
    PutLE32(pack, 24, kLanguagePackVersion);
    pack[28] = static_cast<char>(languages.size());
    for (size_t i = 0; i < languages.size(); ++i) {
        const PackLanguage& language = languages[i];
        const std::string compressed = DeflateRaw(language.block);
        const size_t r = RecordAt(static_cast<int>(i));
        std::memcpy(pack.data() + r, language.key.data(), std::min<size_t>(language.key.size(), 4));
        std::memcpy(pack.data() + r + 4, language.name.data(),
                    std::min<size_t>(language.name.size(), 31));
        PutLE32(pack, r + kRecordOffset, static_cast<uint32_t>(pack.size()));
        PutLE32(pack, r + kRecordCompressed, static_cast<uint32_t>(compressed.size()));
        PutLE32(pack, r + kRecordInflated, static_cast<uint32_t>(language.block.size()));
        Sha1 sha1;
        sha1.Update(compressed);
        const Sha1Digest digest = sha1.Final();
        std::memcpy(pack.data() + r + kRecordDigest, digest.data(), digest.size());
        pack += compressed;
    }
    return pack;
}

}  // namespace kv::test
