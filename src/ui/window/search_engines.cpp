/*
 * Reads the `search_list` setting line by line for both the menu and the search address, so both
 * number the engines the same way. Each non-empty line takes the next number from 0, and empty
 * lines are skipped in the count. SearchMenuEntries turns the lines into menu entries. SearchUrl
 * walks the lines again to find the selected engine and joins its prefix with the trimmed, escaped
 * text.
 */
#include "ui/window/search_engines.h"

#include "util/str_format.h"

namespace kv {
namespace {

inline constexpr size_t kMaxSearchText = 1023;

// Splits at '\n' and drops one '\r' before it, so "a\r\nb" gives "a" and "b". A final line end
// adds no empty line after it, and an empty text gives no lines. Empty lines in between are kept
// and become separators.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::vector<SearchMenuEntry> SearchMenuEntries(std::string_view search_list) {
    std::vector<SearchMenuEntry> entries;
    int number = 0;
    for (const std::string_view line : Lines(search_list)) {
        SearchMenuEntry entry;
        if (line.empty()) {
            entry.separator = true;
        } else {
            // Only named lines are counted, so the lines "A|x", "", "B|y" give A numbered 0, then
            // a separator, then B numbered 1.
            entry.number = number++;
            entry.name = std::string(line.substr(0, line.find('|')));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> SearchUrl(std::string_view search_list, int32_t selected,
                                     std::string_view text) {
    int number = 0;
    for (const std::string_view line : Lines(search_list)) {
        if (line.empty()) continue;
        // Counts the same way as SearchMenuEntries: in its example, selected 1 reaches "B|y".
        if (number++ != selected) continue;
        const size_t bar = line.find('|');
        if (bar == std::string_view::npos) return std::nullopt;
        const std::string_view trimmed = Trim(text);
        // The limit is inclusive: up to 1023 characters after trimming are accepted.
        if (trimmed.empty() || trimmed.size() > kMaxSearchText) return std::nullopt;
        const std::string prefix(line.substr(bar + 1));
        const std::string query(trimmed);
        return StrFormatDup("%s%U", prefix.c_str(), query.c_str());
    }
    return std::nullopt;
}

}  // namespace kv
