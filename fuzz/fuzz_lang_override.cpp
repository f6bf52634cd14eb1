// Applies arbitrary bytes as the language override file to a copy of the built-in table and
// checks every entry afterwards: NUL-terminated at its length, as many items as the English
// entry, and the same format arguments in each item.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "platform/format_conversions.h"
#include "platform/language_override.h"
#include "platform/string_table.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kv::StringTable& builtin = kv::BuiltinStringTable();
    kv::StringTable active = builtin;
    std::deque<std::string> storage;
    const kv::OverrideOutcome outcome = kv::OverrideApply(text, builtin, active, storage, nullptr);
    Check(outcome.replaced <= builtin.count);
    for (int n = 0; n < builtin.count; ++n) {
        Check(active.text[n][active.length[n]] == '\0');
        const std::string_view english(builtin.text[n], builtin.length[n]);
        const std::string_view entry(active.text[n], active.length[n]);
        Check(kv::TranslationFits(english, entry));
    }
    return 0;
}
