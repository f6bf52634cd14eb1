#include "ui/toolkit/list_column_chooser.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>

#include "platform/string_table.h"

namespace kv {
namespace {

constexpr int kStrReset = 19;

}  // namespace

QMenu* ListColumnChooserMenu(const QHeaderView& header, std::span<const ListColumnDef> columns,
                             const std::function<void(int column, bool shown)>& set_shown,
                             const std::function<void()>& reset, QWidget* parent) {
    auto* menu = new QMenu(parent);
    int shown = 0;
    for (size_t i = 0; i < columns.size(); ++i)
        shown += header.isSectionHidden(static_cast<int>(i)) ? 0 : 1;
    for (size_t i = 0; i < columns.size(); ++i) {
        const int column = static_cast<int>(i);
        QAction* action = menu->addAction(QString::fromUtf8(ListColumnChooserText(columns[i])));
        action->setCheckable(true);
        action->setChecked(!header.isSectionHidden(column));
        // The first column names the row (the torrent's or the file's name, the peer's
        // address) and always stays; so does the last shown one: a list without columns has
        // no header to click.
        action->setEnabled(column != 0 && (shown > 1 || header.isSectionHidden(column)));
        action->setData(column);
        QObject::connect(action, &QAction::toggled, menu,
                         [set_shown, column](bool checked) { set_shown(column, checked); });
    }
    menu->addSeparator();
    QAction* reset_action = menu->addAction(QString::fromUtf8(Str(kStrReset)));
    QObject::connect(reset_action, &QAction::triggered, menu, [reset] { reset(); });
    return menu;
}

}  // namespace kv
