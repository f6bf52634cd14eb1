#include "ui/toolkit/list_copy_text.h"

namespace kv {

std::string ListCopyText(std::span<const int> columns, std::span<const int> rows,
                         const std::function<std::string(int column)>& header,
                         const std::function<std::string(int row, int column)>& cell) {
    std::string text;
    for (int column : columns) {
        text += header(column);
        text += '\t';
    }
    for (int row : rows) {
        text += "\r\n";
        for (int column : columns) {
            text += cell(row, column);
            text += '\t';
        }
    }
    text += "\r\n";
    return text;
}

}  // namespace kv
