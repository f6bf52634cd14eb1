// Reads arbitrary bytes as a language pack and loads every language in it. The digest check
// would stop almost every input before the inflater, so each record's digest is set to that of
// the bytes it points at: the inflater, the code-page conversion and the split see hostile
// blocks too. Checks that a split block fits the table and that whatever passes the
// translation check asks for the English arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/code_page.h"
#include "platform/format_conversions.h"
#include "platform/language_pack.h"
#include "platform/string_table.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kv::PackReader read = kv::PackReaderOfBytes(bytes);
    const auto records = kv::LanguagePackRecords(read);
    if (!records) return 0;
    const kv::StringTable& builtin = kv::BuiltinStringTable();
    for (kv::LanguageRecord record : *records) {
        if (record.compressed_size < kv::kLanguageBlockLimit && record.offset <= size &&
            size - record.offset >= record.compressed_size) {
            kv::Sha1 sha1;
            sha1.Update(bytes.substr(record.offset, record.compressed_size));
            record.digest = sha1.Final();
        }
        const char* why = nullptr;
        std::optional<std::string> raw = kv::LanguageBlockRead(read, record, &why);
        if (!raw) {
            Check(why != nullptr);
            continue;
        }
        Check(raw->size() <= record.inflated_size);
        std::string block = kv::CodePageToUtf8(*raw, kv::LanguageCodePage(record.key));
        kv::StringTable table;
        if (!kv::StringBlockSplit(block.data(), block.size(), table, 0)) continue;
        Check(table.count <= kv::kStringSlots);
        for (int n = 0; n < table.count; ++n) {
            Check(table.text[n][table.length[n]] == '\0');
            const std::string_view entry(table.text[n], table.length[n]);
            if (n < builtin.count &&
                kv::TranslationFits(std::string_view(builtin.text[n], builtin.length[n]), entry)) {
                Check(kv::FormatArguments(entry) == kv::FormatArguments(builtin.text[n]));
            }
        }
    }
    return 0;
}
