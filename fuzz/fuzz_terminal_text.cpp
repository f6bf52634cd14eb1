// The sanitizer for text printed from outside: its output is valid UTF-8 with no character a
// terminal acts on, safe text passes unchanged, and a second pass changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/terminal_text.h"

namespace {

bool Safe(std::string_view text, bool line_feeds) {
    while (!text.empty()) {
        if (line_feeds && text.front() == '\n') {
            text.remove_prefix(1);
            continue;
        }
        const kv::Utf8Char c = kv::DecodeUtf8Char(text);
        if (c.length == 0 || kv::IsTerminalUnsafe(c.code)) return false;
        text.remove_prefix(c.length);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const std::string safe = kv::TerminalSafe(text);
    if (!Safe(safe, false) || kv::TerminalSafe(safe) != safe) std::abort();
    if (Safe(text, false) && safe != text) std::abort();
    if (safe.size() > text.size()) std::abort();  // each bad byte or character becomes one '?'
    const std::string lines = kv::TerminalSafeLines(text);
    if (!Safe(lines, true) || kv::TerminalSafeLines(lines) != lines) std::abort();
    return 0;
}
