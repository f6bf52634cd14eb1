/*
 * Backs the PaneList view with a table model and a delegate that both read the pane's rows through
 * PaneListSource, turning each list position into a pane row through order_. Update() rebuilds or
 * re-sorts order_, tells the model whether the row count moved, then reselects the rows whose
 * identities the selectionChanged handler recorded; restoring_ stops that handler from overwriting
 * the ids while Update sets the selection. The sort byte keeps the column in its low 7 bits and
 * the reversed flag in bit 7. Header order, widths, hidden columns and sort go to and from a
 * ListLayout and the optional setting string.
 */
#include "ui/panes/pane_list.h"

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "ui/toolkit/clipboard.h"
#include "ui/toolkit/list_column_chooser.h"
#include "ui/toolkit/list_copy_text.h"

namespace kv {

// Model with no data of its own: counts come from the list's order_ and columns_, and each cell is
// read from the source at the pane row RowAt gives, so it must be told through Changed whenever
// order_ is rebuilt.
class PaneListModel final : public QAbstractTableModel {
  public:
    explicit PaneListModel(PaneList& list) : QAbstractTableModel(&list), list_(list) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // Only the invisible root has children, which keeps the tree view a flat table.
        return parent.isValid() ? 0 : static_cast<int>(list_.order_.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(list_.columns_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        // The model row is a list position; RowAt maps it to the pane's own row, or -1 past the
        // end of order_.
        const int row = list_.RowAt(index.row());
        if (row < 0) return {};
        if (role == Qt::DecorationRole && list_.source_.icon) {
            const QIcon icon = list_.source_.icon(row, index.column());
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        if (role != Qt::DisplayRole) return {};
        // Painted columns return no text, so the base delegate paint draws only background and
        // selection under the hand-drawn content.
        if (list_.source_.painted && list_.source_.painted(index.column())) return {};
        return list_.source_.cell(row, index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        if (section < 0 || section >= static_cast<int>(list_.columns_.size())) return {};
        return QString::fromStdString(
            ListColumnHeader(list_.columns_[static_cast<size_t>(section)]));
    }
    // Under the same count the view only needs repainting, which reads the visible cells
    // again: a dataChanged over thousands of rows costs the view a rectangle per cell.
    void Changed(int old_count) {
        // Update passes the count from before order_ was resized; e.g. 10 rows becoming 12 forces
        // a reset so the view asks rowCount again. A reset also drops the selection, which Update
        // restores right after.
        if (rowCount() != old_count) {
            beginResetModel();
            endResetModel();
        }
    }

  private:
    PaneList& list_;
};

namespace {

// Draws each item normally, then hands columns the source marks as painted to source.paint, with
// the cell rectangle inset by one pixel on each side; save and restore keep painter changes made
// by the source out of later cells.
class BarDelegate final : public QStyledItemDelegate {
  public:
    BarDelegate(PaneList& list, const PaneListSource& source)
        : QStyledItemDelegate(&list), list_(list), source_(source) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (!source_.painted || !source_.painted(index.column()) || !source_.paint) return;
        const int row = list_.RowAt(index.row());
        if (row < 0) return;
        painter->save();
        source_.paint(*painter, option.rect.adjusted(1, 1, -1, -1), row, index.column());
        painter->restore();
    }

  private:
    PaneList& list_;
    // Refers to the list's own member source_, which lives as long as the list that owns this
    // delegate.
    const PaneListSource& source_;
};

}  // namespace

PaneList::PaneList(std::span<const ListColumnDef> columns, PaneListSource source,
                   std::string* layout_setting, QWidget* parent, bool sortable)
    : QTreeView(parent),
      columns_(columns),
      source_(std::move(source)),
      layout_setting_(layout_setting),
      sortable_(sortable) {
    model_ = new PaneListModel(*this);
    setModel(model_);
    // Passes the member source_, not the parameter, which has been moved from by this point.
    setItemDelegate(new BarDelegate(*this, source_));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    header()->setSectionsMovable(true);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    // Clicks always reach SortByColumn; with sortable_ false only the sort byte and indicator
    // change, since Resort then keeps pane order.
    connect(header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortByColumn(column); });
    connect(header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& at) {
        // A fresh menu per request, deleted once exec returns.
        QMenu* menu = CreateColumnChooser(this);
        menu->exec(header()->mapToGlobal(at));
        delete menu;
    });
    // Keeps the selection as row identities so Update can find the same rows after they are
    // replaced or re-ordered.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (restoring_) return;
        selected_ids_.clear();
        for (const int row : SelectedRows())
            selected_ids_.push_back(source_.identity(row));
    });
    // Sized before LoadLayout, because ApplyLayout writes widths_ by column index.
    widths_.assign(columns_.size(), 0);
    LoadLayout();
}

int PaneList::RowAt(int position) const {
    // Out-of-range positions give -1, which every caller here skips.
    if (position < 0 || position >= static_cast<int>(order_.size())) return -1;
    return order_[static_cast<size_t>(position)];
}

std::vector<int> PaneList::SelectedRows() const {
    std::vector<int> positions;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        positions.push_back(index.row());
    // selectedRows() follows selection order; sorting the positions gives rows in list order.
    std::sort(positions.begin(), positions.end());
    std::vector<int> rows;
    for (const int position : positions) {
        if (const int row = RowAt(position); row >= 0) rows.push_back(row);
    }
    return rows;
}

void PaneList::Resort() {
    // For example 0x83 means column 3, reversed.
    const int column = sort_ & 0x7F;
    const bool reversed = (sort_ & 0x80) != 0;
    // Without sorting or a compare function, order_ falls back to pane order 0..n-1.
    if (!sortable_ || !source_.compare) {
        std::sort(order_.begin(), order_.end());
        return;
    }
    const auto before = [&](int a, int b) {
        const int result = source_.compare(a, b, column);
        // Reversed puts a first when compare says it sorts after b; equal results stay false
        // either way, so the ordering stays strict.
        return reversed ? result > 0 : result < 0;
    };
    // Between two refreshes the order rarely changes: one pass tells, and spares the sort.
    if (std::is_sorted(order_.begin(), order_.end(), before)) return;
    // Stable, so rows that compare equal keep their previous relative order.
    std::stable_sort(order_.begin(), order_.end(), before);
}

void PaneList::Update() {
    const int old_count = static_cast<int>(order_.size());
    const int count = source_.count();
    // With an unchanged count the old permutation stays valid, so Resort starts from the previous
    // order and the is_sorted check usually succeeds.
    if (count != old_count) {
        order_.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            order_[static_cast<size_t>(i)] = i;
    }
    Resort();
    // Keeps the selectionChanged handler from rewriting selected_ids_ during the reset and
    // reselection below.
    restoring_ = true;
    static_cast<PaneListModel*>(model_)->Changed(old_count);
    QItemSelection selection;
    if (!selected_ids_.empty()) {
        for (int position = 0; position < count; ++position) {
            // Each position's identity is checked against every recorded id, so the cost is rows
            // times selected ids.
            const uint64_t id = source_.identity(RowAt(position));
            if (std::find(selected_ids_.begin(), selected_ids_.end(), id) != selected_ids_.end())
                selection.select(model_->index(position, 0),
                                 model_->index(position, model_->columnCount() - 1));
        }
    }
    // With no ids the selection is empty and ClearAndSelect clears it.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    restoring_ = false;
    // Needed when the count is unchanged, since then no reset made the view read the cells again.
    viewport()->update();
}

void PaneList::SortByColumn(int column) {
    // Same column flips direction, another starts ascending: sort_ 0x02 clicked on 2 becomes 0x82,
    // clicked on 5 becomes 0x05.
    if ((sort_ & 0x7F) == column) {
        sort_ ^= 0x80;
    } else {
        sort_ = static_cast<uint8_t>(column & 0x7F);
    }
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column, (sort_ & 0x80) ? Qt::DescendingOrder : Qt::AscendingOrder);
    Update();
}

bool PaneList::ColumnShown(int column) const {
    return !header()->isSectionHidden(column);
}

void PaneList::SetColumnShown(int column, bool shown) {
    // Returning early matters: hiding an already hidden section would store its reported width of
    // 0 over the saved one.
    if (shown == ColumnShown(column)) return;
    if (!shown) {
        // Saved before hiding, since a hidden section reports size 0.
        widths_[static_cast<size_t>(column)] = static_cast<uint16_t>(header()->sectionSize(column));
        header()->hideSection(column);
    } else {
        header()->showSection(column);
        // A column never shown keeps a 0 width and whatever size the header gives it.
        if (widths_[static_cast<size_t>(column)] > 0)
            header()->resizeSection(column, widths_[static_cast<size_t>(column)]);
    }
}

QMenu* PaneList::CreateColumnChooser(QWidget* parent) {
    return ListColumnChooserMenu(
        *header(), columns_, [this](int column, bool shown) { SetColumnShown(column, shown); },
        [this] {
            // Reset rebuilds the default layout for the current font but keeps the current sort
            // byte.
            ListLayout layout = ListLayoutDefaults(columns_, FontScale());
            layout.sort = sort_;
            ApplyLayout(layout);
        },
        parent);
}

double PaneList::FontScale() const {
    // Scales stored and default widths by the current font's average character width against
    // kListFontCharWidth.
    return fontMetrics().averageCharWidth() / kListFontCharWidth;
}

void PaneList::LoadLayout() {
    // With no setting the defaults are applied and nothing is kept.
    ApplyLayout(layout_setting_ ? ListLayoutDecode(*layout_setting_, columns_, FontScale())
                                : ListLayoutDefaults(columns_, FontScale()));
}

void PaneList::SaveLayout() const {
    // Does nothing when the list has no setting to keep its layout in.
    if (layout_setting_) *layout_setting_ = ListLayoutEncode(CurrentLayout());
}

void PaneList::ApplyLayout(const ListLayout& layout) {
    QHeaderView* head = header();
    const std::vector<int> order = ListLayoutDisplayOrder(layout);
    // Moving each logical column into slot visual from left to right leaves the slots before it in
    // place, so the header ends in ListLayoutDisplayOrder.
    for (int visual = 0; visual < static_cast<int>(order.size()); ++visual) {
        const int logical = order[static_cast<size_t>(visual)];
        head->moveSection(head->visualIndex(logical), visual);
    }
    bool any_shown = false;
    for (size_t column = 0; column < columns_.size(); ++column) {
        const bool hidden = (layout.rank[column] & kListRankHidden) != 0;
        any_shown = any_shown || !hidden;
        // Hidden columns keep their width in widths_ so showing them later restores it.
        widths_[column] = layout.width[column];
        head->resizeSection(static_cast<int>(column), layout.width[column]);
        head->setSectionHidden(static_cast<int>(column), hidden);
    }
    // Keeps column 0 visible so the header never ends with no section shown.
    if (!any_shown) head->setSectionHidden(0, false);
    sort_ = layout.sort;
    head->setSortIndicatorShown(true);
    // Only the indicator is set here; order_ is re-sorted on the next Update.
    head->setSortIndicator(sort_ & 0x7F, (sort_ & 0x80) ? Qt::DescendingOrder : Qt::AscendingOrder);
}

ListLayout PaneList::CurrentLayout() const {
    const QHeaderView* head = header();
    ListLayout layout;
    layout.sort = sort_;
    for (size_t column = 0; column < columns_.size(); ++column) {
        const int c = static_cast<int>(column);
        const bool hidden = head->isSectionHidden(c);
        layout.rank.push_back(
            static_cast<uint8_t>(head->visualIndex(c) | (hidden ? kListRankHidden : 0)));
        // Hidden sections report size 0, so their width comes from widths_.
        layout.width.push_back(hidden ? widths_[column]
                                      : static_cast<uint16_t>(head->sectionSize(c)));
    }
    return layout;
}

QString PaneList::SelectionText() const {
    std::vector<int> shown;
    // Visual order, skipping hidden sections, so the copy matches what is on screen.
    for (int visual = 0; visual < header()->count(); ++visual) {
        const int logical = header()->logicalIndex(visual);
        if (!header()->isSectionHidden(logical)) shown.push_back(logical);
    }
    const std::string text = ListCopyText(
        shown, SelectedRows(),
        [this](int column) { return ListColumnHeader(columns_[static_cast<size_t>(column)]); },
        [this](int row, int column) {
            // Painted columns have no text and copy as empty cells.
            if (source_.painted && source_.painted(column)) return std::string();
            return source_.cell(row, column).toStdString();
        });
    return QString::fromStdString(text);
}

void PaneList::keyPressEvent(QKeyEvent* event) {
    // Select all and copy are handled here; other keys go to QTreeView.
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        const QByteArray text = SelectionText().toUtf8();
        ClipboardPutText(std::string_view(text.constData(), static_cast<size_t>(text.size())));
        return;
    }
    QTreeView::keyPressEvent(event);
}

void PaneList::contextMenuEvent(QContextMenuEvent* event) {
    // Only reports the global position; the pane decides what menu to show.
    emit contextMenuAt(event->globalPos());
}

}  // namespace kv
