// The column chooser of a list: the menu a right click on the header opens. One checkable
// entry per column in definition order (checked while the column is shown; the last shown
// column cannot be hidden), a separator and "&Reset".
//
// Threads: the user-interface thread.
#pragma once

#include <functional>
#include <span>

#include "ui/toolkit/list_column.h"

class QHeaderView;
class QMenu;
class QWidget;

namespace kv {

// set_shown(column, shown) runs when an entry is toggled, reset() for "&Reset". The caller
// owns the menu.
QMenu* ListColumnChooserMenu(const QHeaderView& header, std::span<const ListColumnDef> columns,
                             const std::function<void(int column, bool shown)>& set_shown,
                             const std::function<void()>& reset, QWidget* parent);

}  // namespace kv
