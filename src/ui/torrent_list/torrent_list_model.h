// TorrentListModel: the Qt item model over the torrent list's rows.
//
// The model holds the rows of the latest refresh in list (sorted) order and formats cells on
// demand. SetRows replaces them with a new array and tells the view only what changed:
// rows of torrents that left the list are removed, rows of new torrents inserted, a changed
// order is a layout change whose persistent indexes follow each torrent (so the selection
// and the current row stay with their torrents), and dataChanged is sent only for the rows
// whose shown cells differ, spanning only their changed columns. A refresh in which nothing
// changed sends nothing.
//
// Threads: the user-interface thread. The rows are copies; the model never reads the engine.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "ui/torrent_list/torrent_list_icons.h"
#include "ui/torrent_list/torrent_list_row.h"

namespace kv {

class TorrentListModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit TorrentListModel(QObject* parent = nullptr);

    // rows: in the order to show. Returns the replaced array, for the next refresh to fill.
    std::vector<TorrentListRow> SetRows(std::vector<TorrentListRow> rows);
    const std::vector<TorrentListRow>& rows() const { return rows_; }
    const TorrentListRow* RowAt(int row) const;
    // The row showing the torrent, or -1.
    int RowOf(uint64_t serial) const;

    void SetIconProvider(StatusIconProvider provider);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    void RemoveMissing(const std::vector<TorrentListRow>& rows);
    void AppendNew(const std::vector<TorrentListRow>& rows);
    void Reorder(const std::vector<TorrentListRow>& rows);
    // Takes the rows, leaving the replaced ones in `rows`.
    void SignalChanges(std::vector<TorrentListRow>& rows);
    QIcon StatusIcon(int image) const;

    std::vector<TorrentListRow> rows_;
    StatusIconProvider icon_provider_;
};

}  // namespace kv
