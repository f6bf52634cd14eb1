#include "ui/toolkit/list_copy_text.h"

namespace kv {

std::string ListCopyText(std::span<const int> columns, std::span<const int> rows,
                         const std::function<std::string(int column)>& header,
                         const std::function<std::string(int row, int column)>& cell) {
    // Tab-separated lines as other programs on this desktop paste them: "\n" line ends and no
    // tab after the last cell.
    const auto line = [&](const std::function<std::string(int column)>& text) {
        std::string out;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out += '\t';
            out += text(columns[i]);
        }
        return out + '\n';
    };
    std::string text = line(header);
    for (int row : rows)
        text += line([&](int column) { return cell(row, column); });
    return text;
}

}  // namespace kv
