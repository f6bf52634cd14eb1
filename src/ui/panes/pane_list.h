// PaneList: the report-style list inside a detail pane, over rows its pane keeps.
//
// The pane owns the rows (copies made under EngineLock) and tells the list how to read them
// through a PaneListSource; the list keeps only the display order. Update() re-sorts by the
// sort byte (low 7 bits the column, bit 7 reversed) and keeps the selection with the rows'
// identities across refreshes. The common list behaviour: header clicks sort, the header's
// right click opens the column chooser, Ctrl+A selects all, Ctrl+C copies the selection, and
// the layout lives in a setting blob (list_layout.h). Columns with a painter are drawn by it.
//
// Threads: the user-interface thread.
#pragma once

#include <QIcon>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ui/toolkit/list_column.h"
#include "ui/toolkit/list_layout.h"

class QAbstractTableModel;

namespace kv {

struct PaneListSource {
    std::function<int()> count;
    std::function<QString(int row, int column)> cell;  // row: the pane's own index
    // Negative sorts a first; the direction bit is applied by the list.
    std::function<int(int a, int b, int column)> compare;
    std::function<uint64_t(int row)> identity;
    // Columns drawn by hand (bars): paints the pane's row into the cell's rectangle.
    std::function<void(QPainter& painter, const QRect& rect, int row, int column)> paint;
    std::function<bool(int column)> painted;
    // An icon before a cell's text (optional).
    std::function<QIcon(int row, int column)> icon;
};

class PaneList final : public QTreeView {
    Q_OBJECT

  public:
    // layout_setting: the blob setting the layout is kept in (null: not kept). sortable:
    // false when header clicks only change the sort byte and its highlight.
    PaneList(std::span<const ListColumnDef> columns, PaneListSource source,
             std::string* layout_setting, QWidget* parent = nullptr, bool sortable = true);

    // The rows changed: sort, show, restore the selection.
    void Update();
    // The pane's rows at the selected positions, in list order.
    std::vector<int> SelectedRows() const;
    // The pane's row at a list position.
    int RowAt(int position) const;
    uint8_t sort() const { return sort_; }
    void SortByColumn(int column);
    bool ColumnShown(int column) const;
    void SetColumnShown(int column, bool shown);
    void LoadLayout();
    void SaveLayout() const;
    QString SelectionText() const;
    QMenu* CreateColumnChooser(QWidget* parent);

  signals:
    void contextMenuAt(const QPoint& global);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void Resort();
    void ApplyLayout(const ListLayout& layout);
    ListLayout CurrentLayout() const;
    double FontScale() const;

    std::span<const ListColumnDef> columns_;
    PaneListSource source_;
    std::string* layout_setting_;
    bool sortable_;
    QAbstractTableModel* model_;
    std::vector<int> order_;  // list position -> pane row
    std::vector<uint64_t> selected_ids_;
    std::vector<uint16_t> widths_;
    uint8_t sort_ = 0;
    bool restoring_ = false;

    friend class PaneListModel;
};

}  // namespace kv
