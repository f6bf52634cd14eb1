/*
 * Shows the engine's torrents in a QTreeView backed by TorrentListModel. Refresh copies the
 * torrents into rows, sorts them by sort_ and swaps them into the model, keeping the rows the
 * model returns in spare_rows_ for the next pass; Resort only reorders the rows already shown.
 * Header clicks, resizes and menus update sort_, widths_ and column visibility, and LoadLayout,
 * ApplyLayout and CurrentLayout move those between the header and the lv_overview setting. Keys
 * and menus run commands on the selected serials, and selection changes emit currentTorrentChanged
 * and menuStateChanged.
 */
#include "ui/torrent_list/torrent_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QResizeEvent>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "platform/string_table.h"
#include "settings/settings.h"
#include "ui/toolkit/list_column.h"
#include "ui/toolkit/list_column_chooser.h"
#include "ui/toolkit/list_copy_text.h"
#include "ui/torrent_list/torrent_list_columns.h"
#include "ui/torrent_list/torrent_list_commands.h"
#include "ui/torrent_list/torrent_list_menu.h"
#include "ui/torrent_list/torrent_list_model.h"
#include "ui/torrent_list/torrent_list_row.h"
#include "ui/torrent_list/torrent_list_sort.h"

namespace kv {
namespace {

// String number of the question asked before torrent data is deleted, read with Str.
constexpr int kStrDeleteDataQuestion = 307;
// Narrow enough for the "#" column's 22 pixels.
constexpr int kMinimumColumnWidth = 8;
// A fitted column keeps its header readable: the text, the sort arrow and the margins.
constexpr int kHeaderPadding = 14;
// Applies only in the first fitting pass; the second lets the name column shrink down to its
// header width.
constexpr int kNameMinimum = 160;
// The widest usual text of each column, which a fitted column still shows whole.
constexpr const char* kFitSamples[kTorrentListColumnCount] = {
    "",         "99",       "999.9 MB",   "999.9 MB",   "999.9 MB", "100.0 %",  "Downloading",
    "99 (999)", "99 (999)", "999.9 kB/s", "999.9 kB/s", "59m 59s",  "999.9 MB", "0.000",
    "0.000",    "99"};
// Narrower lists are transient (still being laid out), not a width to fit.
constexpr int kMinimumFitWidth = 200;

// Default folder opener, replaced through SetFolderOpener.
void OpenFolder(const std::string& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(folder)));
}

bool AskDeleteData(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kavolin"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    // Cancel is the default, so pressing Enter in the box keeps the data.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

}  // namespace

TorrentListView::TorrentListView(Engine& engine, QWidget* parent)
    : QTreeView(parent), engine_(engine), model_(new TorrentListModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    // Qt's own sorting stays off: rows are ordered by TorrentListSort, and header clicks reach
    // SortByColumn instead.
    setSortingEnabled(false);

    QHeaderView* head = header();
    head->setSectionsMovable(true);
    head->setSectionsClickable(true);
    head->setStretchLastSection(false);
    head->setMinimumSectionSize(kMinimumColumnWidth);
    head->setSortIndicatorShown(true);
    head->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(head, &QHeaderView::sectionClicked, this, &TorrentListView::SortByColumn);
    // Records each shown width so a hidden column keeps it; the 0 the header reports for a hidden
    // section is skipped, and sizes are capped at 0xFFFF to fit uint16_t.
    connect(head, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (size > 0 && column >= 0 && static_cast<size_t>(column) < widths_.size()) {
            widths_[column] = static_cast<uint16_t>(std::min(size, 0xFFFF));
        }
    });
    connect(head, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The unique_ptr deletes the chooser once exec returns.
        std::unique_ptr<QMenu> menu(CreateColumnChooser(this));
        menu->exec(header()->viewport()->mapToGlobal(pos));
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const TorrentListRow* row = model_->RowAt(index.row());
        // A double-click opens properties only after SetPropertiesHandler has supplied a handler.
        if (row != nullptr && properties_) properties_(row->serial);
    });

    // Defaults that tests can replace through SetFolderOpener and SetDeleteDataQuestion.
    open_folder_ = OpenFolder;
    ask_delete_data_ = [this](const QString& text) { return AskDeleteData(this, text); };
    // Runs last, because applying a layout needs the model and the header settings made above.
    LoadLayout();
}

TorrentListView::~TorrentListView() = default;

void TorrentListView::Refresh() {
    // Availability is built only while its column is shown.
    const bool with_availability = !header()->isSectionHidden(kColumnAvailability);
    // The spare rows' storage is filled again, and SetRows hands back the previous rows to be
    // reused next time.
    std::vector<TorrentListRow> rows = std::move(spare_rows_);
    TorrentListRowsBuild(engine_, with_availability, rows);
    TorrentListSort(rows, sort_);
    spare_rows_ = model_->SetRows(std::move(rows));
    // After the rows change the topmost selected row may hold another torrent, so the current
    // serial is checked again.
    UpdateCurrent();
    emit menuStateChanged();
}

void TorrentListView::Resort() {
    // Sorts a copy of the rows already shown without reading the engine.
    std::vector<TorrentListRow> rows = model_->rows();
    TorrentListSort(rows, sort_);
    spare_rows_ = model_->SetRows(std::move(rows));
    // Every change to sort_ ends here, so the header arrow is only updated in this place.
    ShowSortIndicator();
    UpdateCurrent();
}

void TorrentListView::RunCommand(int command) {
    // The serials are taken before any resort, so moving rows cannot change which torrents the
    // command acts on.
    const std::vector<uint64_t> selected = SelectedTorrents();
    if (command == kCommandProperties) {
        // The dialog shows one torrent: the first selected.
        if (!selected.empty() && properties_) properties_(selected.front());
        return;
    }
    // Every other command needs at least one selected torrent.
    if (selected.empty()) return;
    if ((command == kCommandMoveUp || command == kCommandMoveDown) && sort_ != kColumnQueue) {
        // Sorted by another column the row would stay where it is and the move would look
        // ignored: the list shows the queue order first, so the move can be seen.
        sort_ = kColumnQueue;
        Resort();
    }
    // The result lists folders to open and whether the list must be rebuilt.
    const TorrentCommandResult result = TorrentCommandRun(engine_, command, selected);
    for (const std::string& folder : result.folders)
        open_folder_(folder);
    if (result.refresh) Refresh();
}

void TorrentListView::ChooseFromMenu(int command) {
    // Only these two commands delete data, so only they ask; RunCommand never asks, so Delete on
    // the keyboard removes without a question.
    if (command == kCommandRemoveData || command == kCommandRemoveTorrentAndData) {
        if (!ask_delete_data_(QString::fromUtf8(Str(kStrDeleteDataQuestion)))) return;
    }
    RunCommand(command);
}

std::vector<int> TorrentListView::SelectedRows() const {
    std::vector<int> rows;
    // Without a selection model there is no selection, so the list is empty.
    if (selectionModel() == nullptr) return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // selectedRows returns rows in selection order; sorting makes the first entry the topmost row,
    // which is the current torrent.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<uint64_t> TorrentListView::SelectedTorrents() const {
    std::vector<uint64_t> serials;
    for (int row : SelectedRows()) {
        if (const TorrentListRow* r = model_->RowAt(row)) serials.push_back(r->serial);
    }
    return serials;
}

void TorrentListView::SelectTorrent(uint64_t serial) {
    const int row = model_->RowOf(serial);
    // A serial that is no longer in the list leaves the selection as it is.
    if (row < 0) return;
    const QModelIndex index = model_->index(row, 0);
    // Replaces the selection with that whole row and makes it current; selectionChanged then
    // updates the current torrent.
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TorrentListView::UpdateCurrent() {
    const std::vector<int> rows = SelectedRows();
    const TorrentListRow* first = rows.empty() ? nullptr : model_->RowAt(rows.front());
    // Serial 0 stands for no selection.
    const uint64_t serial = first ? first->serial : 0;
    // The signal fires only when the first selected torrent really changes, not on every selection
    // change.
    if (serial == current_serial_) return;
    current_serial_ = serial;
    emit currentTorrentChanged(serial);
}

void TorrentListView::selectionChanged(const QItemSelection& selected,
                                       const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    // The selection model already holds the new selection here, so the current torrent and the
    // menu state are taken from it.
    UpdateCurrent();
    emit menuStateChanged();
}

// --- Layout ---------------------------------------------------------------------------------

void TorrentListView::LoadLayout() {
    // Decoding scales widths by the font, so the stored widths and the defaults match this list's
    // text size.
    ApplyLayout(ListLayoutDecode(g_settings.lv_overview, kTorrentListColumns, FontScale()));
    // Only the defaults are fitted: a stored layout holds the user's own widths.
    fit_pending_ = g_settings.lv_overview.size() != 1 + 3 * size_t{kTorrentListColumnCount};
    FitColumnsToWidth();
}

void TorrentListView::FitColumnsToWidth() {
    // Before the list is shown its width is not the one the user will see.
    const int available = viewport()->width();
    // Returns without fitting until a fit is pending, the view is shown and it is at least
    // kMinimumFitWidth wide; resizeEvent tries again.
    if (!fit_pending_ || !isVisible() || available < kMinimumFitWidth) return;
    // Cleared before fitting, so a layout is fitted once and later user resizes are kept.
    fit_pending_ = false;
    QHeaderView* head = header();
    // Fitting works on a copy; the resizes at the end write the results back into widths_ through
    // sectionResized.
    std::vector<uint16_t> width = widths_;
    std::vector<bool> shown;
    std::vector<uint16_t> minimum;
    const QFontMetrics header_metrics(head->font());
    // Focus-frame margin plus one pixel on each side of a cell.
    const int cell_margins =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    for (int column = 0; column < kTorrentListColumnCount; ++column) {
        shown.push_back(!head->isSectionHidden(column));
        const QString text = QString::fromUtf8(ListColumnHeader(kTorrentListColumns[column]));
        // Neither the header nor the column's usual texts are cut.
        const int cell = fontMetrics().horizontalAdvance(QString::fromUtf8(kFitSamples[column]));
        // Example: a 40-pixel header with 14 padding needs 54, and a 60-pixel sample with 6
        // margins needs 66, so the minimum is 66.
        minimum.push_back(static_cast<uint16_t>(std::max(
            header_metrics.horizontalAdvance(text) + kHeaderPadding, cell + cell_margins)));
    }
    // The name column's own minimum is kept for the second pass.
    const uint16_t name_floor = minimum[kColumnName];
    minimum[kColumnName] = static_cast<uint16_t>(std::max<int>(name_floor, kNameMinimum));
    // The first pass keeps the names at least kNameMinimum wide.
    ListWidthsFit(width, shown, minimum, kColumnName, available);
    // With a large font every other column may be at its minimum already: then the names
    // give up more, down to their header.
    minimum[kColumnName] = name_floor;
    ListWidthsFit(width, shown, minimum, kColumnName, available);
    for (int column = 0; column < kTorrentListColumnCount; ++column) {
        // Only shown columns whose width changed are resized; hidden columns keep their stored
        // width.
        if (shown[column] && width[column] != widths_[column])
            head->resizeSection(column, width[column]);
    }
}

void TorrentListView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    // A pending fit waits for a usable width, so each resize gives it another chance.
    FitColumnsToWidth();
}

void TorrentListView::SaveLayout() const {
    g_settings.lv_overview = ListLayoutEncode(CurrentLayout());
}

void TorrentListView::ApplyLayout(const ListLayout& stored) {
    ListLayout layout = stored;
    // A layout whose rank or width count does not match the columns is replaced by the defaults.
    if (layout.rank.size() != kTorrentListColumnCount ||
        layout.width.size() != kTorrentListColumnCount) {
        layout = DefaultLayout();
    }
    // A stored layout with every column hidden would leave no header to bring one back.
    if (std::all_of(layout.rank.begin(), layout.rank.end(),
                    [](uint8_t rank) { return (rank & kListRankHidden) != 0; })) {
        // The name column is shown again in that case.
        layout.rank[kColumnName] &= static_cast<uint8_t>(~kListRankHidden);
    }
    QHeaderView* head = header();
    const std::vector<int> order = ListLayoutDisplayOrder(layout);
    // Columns are placed left to right; moving a section to position v only shifts sections at v
    // or beyond, which are not yet placed.
    for (size_t visual = 0; visual < order.size(); ++visual)
        head->moveSection(head->visualIndex(order[visual]), static_cast<int>(visual));
    // Set before the resizes below, which also write into widths_ through sectionResized.
    widths_ = layout.width;
    for (int column = 0; column < kTorrentListColumnCount; ++column) {
        // A hidden section keeps the size it is given and takes it back when shown.
        head->setSectionHidden(column, false);
        head->resizeSection(column, widths_[column]);
        head->setSectionHidden(column, (layout.rank[column] & kListRankHidden) != 0);
    }
    // Resort sorts the rows under the layout's sort byte and shows its arrow.
    sort_ = layout.sort;
    Resort();
}

double TorrentListView::FontScale() const {
    // The ratio of the font's average character width to kListFontCharWidth; a font twice as wide
    // gives 2.0.
    return fontMetrics().averageCharWidth() / kListFontCharWidth;
}

ListLayout TorrentListView::DefaultLayout() const {
    return ListLayoutDefaults(kTorrentListColumns, FontScale());
}

ListLayout TorrentListView::CurrentLayout() const {
    const QHeaderView* head = header();
    ListLayout layout;
    layout.sort = sort_;
    for (int column = 0; column < kTorrentListColumnCount; ++column) {
        const bool hidden = head->isSectionHidden(column);
        // The rank is the column's visual position with the hidden bit added.
        layout.rank.push_back(
            static_cast<uint8_t>(head->visualIndex(column) | (hidden ? kListRankHidden : 0)));
        layout.width.push_back(
            hidden ? widths_[column]
                   : static_cast<uint16_t>(std::min(head->sectionSize(column), 0xFFFF)));
    }
    return layout;
}

void TorrentListView::SortByColumn(int column) {
    sort_ = TorrentListSortAfterClick(sort_, column);
    Resort();
}

void TorrentListView::ShowSortIndicator() {
    const int column = sort_ & kSortColumnMask;
    // A column number past the last one shows no arrow, because -1 clears the indicator.
    header()->setSortIndicator(column < kTorrentListColumnCount ? column : -1,
                               (sort_ & kSortReversed) ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TorrentListView::SetColumnShown(int column, bool shown) {
    // Column numbers outside the list are ignored.
    if (column < 0 || column >= kTorrentListColumnCount) return;
    header()->setSectionHidden(column, !shown);
    // The availability is computed only while its column is shown.
    if (shown && column == kColumnAvailability) Refresh();
}

void TorrentListView::ResetColumns() {
    ListLayout layout = DefaultLayout();
    // Resetting the columns keeps the current sort.
    layout.sort = sort_;
    ApplyLayout(layout);
    // The defaults are fitted again right away when the list is already shown.
    fit_pending_ = true;
    FitColumnsToWidth();
}

// --- Menus and keys -------------------------------------------------------------------------

TorrentMenuState TorrentListView::MenuState() const {
    std::vector<const TorrentListRow*> selection;
    for (int row : SelectedRows()) {
        if (const TorrentListRow* r = model_->RowAt(row)) selection.push_back(r);
    }
    TorrentMenuState state = TorrentMenuStateFor(selection);
    // Properties is offered only once a handler is set.
    state.properties = state.properties && properties_;
    return state;
}

QMenu* TorrentListView::CreateContextMenu(QWidget* parent) {
    const TorrentMenuState state = MenuState();
    if (!state.any) return nullptr;
    return TorrentListContextMenu(
        state, [this](int command) { ChooseFromMenu(command); }, parent);
}

void TorrentListView::ShowContextMenuFromKeyboard() {
    std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    if (!menu) return;
    // Under the current row when it is in view, else at the list's top left.
    QModelIndex index = currentIndex();
    // When the current row is not selected, the topmost selected one is used; rows.front() relies
    // on a menu existing only when a row is selected.
    if (!index.isValid() || !selectionModel()->isRowSelected(index.row(), QModelIndex())) {
        const std::vector<int> rows = SelectedRows();
        index = model_->index(rows.front(), 0);
    }
    QRect rect = visualRect(index);
    // A row scrolled out of view gives a rectangle outside the viewport, so the menu opens at the
    // top left instead.
    if (!rect.isValid() || !viewport()->rect().intersects(rect)) rect = QRect(0, 0, 1, 1);
    // The menu opens below the row's left edge.
    menu->exec(viewport()->mapToGlobal(rect.bottomLeft()));
}

QMenu* TorrentListView::CreateColumnChooser(QWidget* parent) {
    // The chooser's callbacks show or hide one column, or reset them all to the defaults.
    return ListColumnChooserMenu(
        *header(), kTorrentListColumns,
        [this](int column, bool shown) { SetColumnShown(column, shown); },
        [this] { ResetColumns(); }, parent);
}

void TorrentListView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    if (!menu) return;
    menu->exec(event->globalPos());
}

std::vector<int> TorrentListView::ShownColumns() const {
    std::vector<int> columns;
    const QHeaderView* head = header();
    // Columns are listed in visual order, so the copied text matches what is on screen.
    for (int visual = 0; visual < head->count(); ++visual) {
        const int column = head->logicalIndex(visual);
        if (!head->isSectionHidden(column)) columns.push_back(column);
    }
    return columns;
}

QString TorrentListView::SelectionText() const {
    const std::vector<int> columns = ShownColumns();
    const std::vector<int> rows = SelectedRows();
    const std::string text = ListCopyText(
        columns, rows, [](int column) { return ListColumnHeader(kTorrentListColumns[column]); },
        [this](int row, int column) {
            const TorrentListRow* r = model_->RowAt(row);
            // A row that no longer exists copies as empty cells.
            return r ? TorrentListCellText(*r, column) : std::string();
        });
    return QString::fromUtf8(text);
}

void TorrentListView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(SelectionText());
    } else if ((event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) ||
               (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier)) {
        ShowContextMenuFromKeyboard();
    } else if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        // Delete runs the plain remove, which deletes no data and asks nothing.
        RunCommand(kCommandRemove);
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
               (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        RunCommand(kCommandOpenFolder);
    } else {
        // Every other key goes to QTreeView, which keeps arrow-key navigation and selection.
        QTreeView::keyPressEvent(event);
    }
}

void TorrentListView::SetIconProvider(StatusIconProvider provider) {
    // The model draws the status images from this provider.
    model_->SetIconProvider(std::move(provider));
}

}  // namespace kv
