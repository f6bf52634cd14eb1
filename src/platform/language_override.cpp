/*
 * Parses the override file into unescaped lines and applies them in pairs to the active table.
 * OverrideLines splits the text on CR and LF, drops empty lines and unescapes each line into the
 * table's own form, with NULs between items. OverrideApply walks the lines two at a time, matching
 * the English line against built-in entries not yet matched. When the replacement fits, it stores
 * a copy in the caller's deque and points the active entry at it.
 */
#include "platform/language_override.h"

#include <cstring>

#include "platform/format_conversions.h"

namespace kv {
namespace {

// For example, "Open|Close*" becomes "Open", NUL, "Close". The NUL matches a split list entry,
// whose 0x01 separators became NULs. A backslash as the last character is kept as it is.
std::string Unescape(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else if (c == '|') {
            out += '\0';
        } else {
            out += c;
        }
    }
    // Any final '*' is dropped, including one produced by a backslash escape.
    if (!out.empty() && out.back() == '*') out.pop_back();
    return out;
}

}  // namespace

std::vector<std::string> OverrideLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < text.size()) {
        // A CRLF pair leaves an empty piece between CR and LF, which is skipped, so pairs are
        // counted in non-empty lines.
        size_t end = text.find_first_of("\r\n", p);
        if (end == std::string_view::npos) end = text.size();
        if (end > p) lines.push_back(Unescape(text.substr(p, end - p)));
        p = end + 1;
    }
    return lines;
}

OverrideOutcome OverrideApply(std::string_view text, const StringTable& builtin,
                              StringTable& active, std::deque<std::string>& storage,
                              FILE* not_found_out) {
    OverrideOutcome outcome;
    const std::vector<std::string> lines = OverrideLines(text);
    // For example, with "Open" at entries 5 and 40, the first "Open" pair takes 5, the second
    // takes 40, and a third is reported as not found.
    std::vector<bool> matched(kStringSlots, false);
    for (size_t i = 0; i < lines.size(); i += 2) {
        const std::string& english = lines[i];
        int number = -1;
        for (int n = 0; n < builtin.count; ++n) {
            if (!matched[n] && builtin.length[n] == english.size() &&
                std::memcmp(builtin.text[n], english.data(), english.size()) == 0) {
                number = n;
                break;
            }
        }
        // After a miss, continue with i += 2 also skips the replacement line that followed.
        if (number < 0) {
            ++outcome.not_found;
            if (not_found_out != nullptr) {
                std::string shown = english;
                for (char& c : shown)
                    if (c == '\0') c = '|';
                std::fprintf(not_found_out, "String not found %s.\n", shown.c_str());
            }
            continue;
        }
        matched[number] = true;
        // A final English line without a replacement still marks its entry but changes nothing.
        if (i + 1 >= lines.size()) break;
        const std::string& translation = lines[i + 1];
        // "?" leaves the current text, which may already be the pack's translation.
        if (translation == "?") continue;
        // The length must fit the table's 16-bit length field.
        if (translation.size() > 0xFFFF ||
            !TranslationFits(std::string_view(builtin.text[number], builtin.length[number]),
                             translation)) {
            outcome.refused.push_back(number);
            continue;
        }
        // The copy lives in the deque, whose existing elements stay in place as more are added, so
        // the pointer remains valid while storage lives.
        const std::string& kept = storage.emplace_back(translation);
        active.text[number] = kept.c_str();
        active.length[number] = static_cast<uint16_t>(kept.size());
        ++outcome.replaced;
    }
    return outcome;
}

}  // namespace kv
