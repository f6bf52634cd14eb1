// Language packs store each language's texts in the Windows code page of that language; the
// user interface works in UTF-8. The code page follows from the language key, as the pack
// format carries no other hint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The iconv name of the code page of a language key ("CP1252" for any key it does not know).
const char* LanguageCodePage(uint32_t key);

// Converts the bytes to UTF-8 through glibc's iconv. The bytes 0x00 and 0x01 (entry ends and
// item separators) stay where they are: each run between them is converted on its own, so a
// damaged double-byte text cannot swallow a separator. A byte the code page does not define
// becomes U+FFFD.
std::string CodePageToUtf8(std::string_view bytes, const char* code_page);

}  // namespace kv
