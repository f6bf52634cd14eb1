// The text a list puts on the clipboard for Ctrl+C: a line of the shown headers in display
// order, then a line per selected row, in list order, of its shown cells; cells separated by
// tabs, every line ended by "\n".
//
// Threads: any.
#pragma once

#include <functional>
#include <span>
#include <string>

namespace kv {

// columns: the shown columns in display order; rows: the selected rows in list order.
std::string ListCopyText(std::span<const int> columns, std::span<const int> rows,
                         const std::function<std::string(int column)>& header,
                         const std::function<std::string(int row, int column)>& cell);

}  // namespace kv
