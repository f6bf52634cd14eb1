// The web search of the overview panel: the engines of setting `search_list` and the address a
// search opens.
//
// `search_list` holds one engine per line, "name|URL prefix", lines separated by line ends; an
// empty line is a separator in the menu and is not counted, so the engines are numbered from 0
// over the non-empty lines only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct SearchMenuEntry {
    bool separator = false;
    int number = -1;   // the engine's number (not for a separator)
    std::string name;  // the text before '|' (the whole line when it has none)
};

std::vector<SearchMenuEntry> SearchMenuEntries(std::string_view search_list);

// The address to open: the prefix of engine `selected` followed by the text, with blanks and
// tabs trimmed at both ends, URL-escaped. nullopt when there is no such engine, its line has
// no '|', or the trimmed text is empty or 1024 characters or longer.
std::optional<std::string> SearchUrl(std::string_view search_list, int32_t selected,
                                     std::string_view text);

}  // namespace kv
