#include "ui/toolkit/list_column.h"

#include <string_view>
#include <vector>

#include "platform/string_table.h"

namespace kv {
namespace {

// Item `index` of a two-item text, or the plain text.
std::string ColumnText(const ListColumnDef& column, size_t index) {
    const std::vector<std::string_view> items = StrItems(column.text);
    if (items.size() >= 3 && items[0].empty()) return std::string(items[index]);
    return Str(column.text);
}

}  // namespace

std::string ListColumnHeader(const ListColumnDef& column) {
    return ColumnText(column, 1);
}

std::string ListColumnChooserText(const ListColumnDef& column) {
    return ColumnText(column, 2);
}

}  // namespace kv
