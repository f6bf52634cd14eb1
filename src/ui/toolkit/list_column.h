// ListColumnDef: one column of a report-style list, as every list of the program defines its
// columns, and the two texts a definition gives.
//
// Threads: the user-interface thread (the texts come from the active string table).
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// text: UI string number; a text whose first item is empty carries two more items, the
// header text and the column chooser's text. width: the default width in pixels at a font 5
// pixels wide on average (list_layout.h scales it to the list's font). hidden: the column
// starts hidden.
struct ListColumnDef {
    int text = 0;
    uint16_t width = 0;
    bool hidden = false;
};

std::string ListColumnHeader(const ListColumnDef& column);
std::string ListColumnChooserText(const ListColumnDef& column);

}  // namespace kv
