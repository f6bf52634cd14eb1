/*
 * Keeps the rows of the latest refresh and reports each refresh to Qt views as the fewest model
 * signals. SetRows compares the torrent serials in order. When they differ, RemoveMissing,
 * AppendNew and Reorder run in that order, each relying on the step before, until rows_ holds the
 * same torrents in the new order. SignalChanges then diffs the shown columns row by row, swaps the
 * arrays and emits dataChanged in runs. data formats cells on request from the stored rows and
 * takes the Name column's image from the icon provider or from the fallback dots.
 */
#include "ui/torrent_list/torrent_list_model.h"

#include <bit>
#include <unordered_map>
#include <unordered_set>

#include "ui/torrent_list/torrent_list_columns.h"

namespace kv {
namespace {

// Checks only for the same serials at the same positions; other fields are not compared.
bool SameTorrents(const std::vector<TorrentListRow>& a, const std::vector<TorrentListRow>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].serial != b[i].serial) return false;
    }
    return true;
}

// In data, every column except Name and Status is right-aligned.
bool IsNumeric(int column) {
    return column != kColumnName && column != kColumnStatus;
}

}  // namespace

TorrentListModel::TorrentListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TorrentListModel::SetIconProvider(StatusIconProvider provider) {
    icon_provider_ = std::move(provider);
    // Only the Name column carries an image, so only its cells are repainted.
    if (!rows_.empty()) {
        emit dataChanged(index(0, kColumnName),
                         index(static_cast<int>(rows_.size()) - 1, kColumnName),
                         {Qt::DecorationRole});
    }
}

const TorrentListRow* TorrentListModel::RowAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[row];
}

// A linear scan; the first match wins.
int TorrentListModel::RowOf(uint64_t serial) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].serial == serial) return static_cast<int>(i);
    }
    return -1;
}

std::vector<TorrentListRow> TorrentListModel::SetRows(std::vector<TorrentListRow> rows) {
    // When the serial order matches, no structural signals are sent, only cell changes.
    if (!SameTorrents(rows_, rows)) {
        RemoveMissing(rows);
        AppendNew(rows);
        Reorder(rows);
    }
    SignalChanges(rows);
    // After the swap in SignalChanges, this holds the previous rows.
    return rows;
}

void TorrentListModel::RemoveMissing(const std::vector<TorrentListRow>& rows) {
    std::unordered_set<uint64_t> kept;
    kept.reserve(rows.size());
    for (const TorrentListRow& row : rows)
        kept.insert(row.serial);
    // From the end, one signal per run of adjacent rows, so indexes above stay valid.
    int last = static_cast<int>(rows_.size()) - 1;
    // Trace: rows_ is A, B, C, D and kept is {A, D}. D is kept; C starts a run that extends back
    // over B and stops at A. That gives one removal of rows 1 to 2, then last becomes 0 and A is
    // kept.
    while (last >= 0) {
        if (kept.count(rows_[last].serial)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !kept.count(rows_[first - 1].serial))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
}

void TorrentListModel::AppendNew(const std::vector<TorrentListRow>& rows) {
    std::unordered_set<uint64_t> present;
    present.reserve(rows_.size());
    for (const TorrentListRow& row : rows_)
        present.insert(row.serial);
    std::vector<const TorrentListRow*> added;
    for (const TorrentListRow& row : rows) {
        // New torrents keep their relative order from rows; Reorder moves them into place
        // afterwards.
        if (!present.count(row.serial)) added.push_back(&row);
    }
    if (added.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    for (const TorrentListRow* row : added)
        rows_.push_back(*row);
    endInsertRows();
}

void TorrentListModel::Reorder(const std::vector<TorrentListRow>& rows) {
    // rows_ now holds the same torrents as rows, perhaps in another order.
    if (SameTorrents(rows_, rows)) return;
    std::unordered_map<uint64_t, int> position;
    position.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        position.emplace(rows[i].serial, static_cast<int>(i));

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // Old positions are read from rows_ before it is rebuilt. Each persistent index is mapped to
    // its torrent's new row in the same column, or to an invalid index when the serial is absent
    // from the new order.
    for (const QModelIndex& old : from) {
        const auto it = position.find(rows_[old.row()].serial);
        to.push_back(it == position.end() ? QModelIndex() : index(it->second, old.column()));
    }
    std::vector<TorrentListRow> reordered(rows_.size());
    for (TorrentListRow& row : rows_) {
        // at() requires every serial in rows_ to appear in rows, which RemoveMissing and AppendNew
        // have arranged.
        const int at = position.at(row.serial);
        reordered[at] = std::move(row);
    }
    rows_ = std::move(reordered);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TorrentListModel::SignalChanges(std::vector<TorrentListRow>& rows) {
    // rows_ and rows list the same torrents in the same order.
    std::vector<uint32_t> changed(rows.size());
    bool any = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The diff must be taken before the swap, while rows_ still holds the previous values.
        changed[i] = TorrentListChangedColumns(rows_[i], rows[i]);
        any = any || changed[i] != 0;
    }
    std::swap(rows_, rows);
    if (!any) return;
    // One signal per run of adjacent rows whose changed cells span the same columns.
    const int count = static_cast<int>(rows_.size());
    for (int i = 0; i < count;) {
        if (changed[i] == 0) {
            ++i;
            continue;
        }
        // These are the lowest and highest changed columns. Example: bits 2 and 9 set give columns
        // 2 to 9, which also repaints the unchanged columns between them.
        const int left = std::countr_zero(changed[i]);
        const int right = 31 - std::countl_zero(changed[i]);
        int end = i + 1;
        // A run continues only while the next row's changed span has the same bounds, so rows with
        // different spans get separate signals.
        while (end < count && changed[end] != 0 && std::countr_zero(changed[end]) == left &&
               31 - std::countl_zero(changed[end]) == right) {
            ++end;
        }
        // No role list is passed, so views treat every role of these cells as changed.
        emit dataChanged(index(i, left), index(end - 1, right));
        i = end;
    }
}

// A provider that returns an empty icon falls back to the dot, one image at a time.
QIcon TorrentListModel::StatusIcon(int image) const {
    if (icon_provider_) {
        QIcon icon = icon_provider_(image);
        if (!icon.isNull()) return icon;
    }
    return FallbackStatusIcon(image);
}

int TorrentListModel::rowCount(const QModelIndex& parent) const {
    // The model is a flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TorrentListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kTorrentListColumnCount;
}

QVariant TorrentListModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, so RowAt returns null and data returns nothing.
    const TorrentListRow* row = RowAt(index.row());
    if (row == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromUtf8(TorrentListCellText(*row, index.column()));
        case Qt::DecorationRole:
            if (index.column() == kColumnName) return StatusIcon(TorrentListRowIcon(*row));
            return {};
        case Qt::ToolTipRole:
            // The status is cut to its column; an error is read whole in the tooltip.
            if (index.column() == kColumnStatus) {
                return QString::fromUtf8(TorrentListCellText(*row, index.column()));
            }
            return {};
        case Qt::TextAlignmentRole:
            if (IsNumeric(index.column())) {
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            }
            return {};
        default:
            return {};
    }
}

QVariant TorrentListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display text is given; there are no row headers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= kTorrentListColumnCount) return {};
    return QString::fromUtf8(ListColumnHeader(kTorrentListColumns[section]));
}

}  // namespace kv
