// TorrentListView: the torrent list of the main window: one row per loaded torrent, sixteen
// columns of which the user chooses the shown ones, sorting by any column, the context menu
// with the TorrentCommands, and the keys Delete, Enter, Ctrl+A and Ctrl+C.
//
// Design note.
// - Refresh copies every torrent into TorrentListRows under EngineLock (held for the copy
//   only), sorts the copy by the sort byte and hands it to the model, which signals only what
//   changed. Painting, sorting, menus and the clipboard read the rows alone. The selection
//   follows the torrents across refreshes, not the positions.
// - Commands name the selected torrents by serial and run under EngineLock for their whole
//   loop (torrent_list_commands.h); those that change state or order refresh the list.
// - The layout (sort byte, column order, visibility, widths) is read from and written to the
//   lv_overview setting by LoadLayout and SaveLayout; the window saves it with the
//   statistics.
// - What the window supplies: the status image strip (SetIconProvider), the properties
//   dialog (SetPropertiesHandler; until then Properties stays greyed), and optionally the way
//   folders are opened and the delete-data question is asked (tests replace both).
//
// Threads: the user-interface thread only.
#pragma once

#include <QTreeView>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/list_layout.h"
#include "ui/torrent_list/torrent_list_commands.h"
#include "ui/torrent_list/torrent_list_icons.h"
#include "ui/torrent_list/torrent_list_row.h"

class QMenu;

namespace kv {

struct Engine;
class TorrentListModel;

class TorrentListView final : public QTreeView {
    Q_OBJECT

  public:
    using PropertiesHandler = std::function<void(uint64_t serial)>;
    using FolderOpener = std::function<void(const std::string& folder)>;
    using Question = std::function<bool(const QString& text)>;

    TorrentListView(Engine& engine, QWidget* parent = nullptr);
    ~TorrentListView() override;

    // Rebuilds the rows from the engine, sorts them and updates the view.
    void Refresh();
    // Runs a TorrentCommand (20-36) on the selected torrents, without any question.
    void RunCommand(int command);

    // The selected torrents in list order; the first of them is the current torrent (0: none).
    std::vector<uint64_t> SelectedTorrents() const;
    uint64_t CurrentTorrent() const { return current_serial_; }
    void SelectTorrent(uint64_t serial);

    // The layout from and into the lv_overview setting.
    void LoadLayout();
    // Narrows the columns of a default layout to the list's width (see ListWidthsFit).
    void FitColumnsToWidth();
    void SaveLayout() const;
    void ApplyLayout(const ListLayout& layout);
    ListLayout CurrentLayout() const;
    // The default layout, its widths made for this list's font.
    ListLayout DefaultLayout() const;
    uint8_t sort() const { return sort_; }
    void SortByColumn(int column);  // as a click on its header

    // What the selection allows: the context menu and the toolbar both read it.
    TorrentMenuState MenuState() const;
    // The right-click menus, built for the current selection and state; the caller owns them.
    // The context menu is null when no row is selected.
    QMenu* CreateContextMenu(QWidget* parent);
    // The context menu at the current row, as the keyboard opens it (Shift+F10, Menu).
    void ShowContextMenuFromKeyboard();
    QMenu* CreateColumnChooser(QWidget* parent);

    // The text Ctrl+C puts on the clipboard.
    QString SelectionText() const;

    void SetIconProvider(StatusIconProvider provider);
    void SetPropertiesHandler(PropertiesHandler handler) { properties_ = std::move(handler); }
    void SetFolderOpener(FolderOpener opener) { open_folder_ = std::move(opener); }
    void SetDeleteDataQuestion(Question question) { ask_delete_data_ = std::move(question); }

    TorrentListModel& listModel() const { return *model_; }

  signals:
    // The first selected torrent changed (0: none selected).
    void currentTorrentChanged(uint64_t serial);
    // The selection or the selected torrents' states may have changed: MenuState() is new.
    void menuStateChanged();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

  private:
    // The list's average character width over the one the default widths were made for.
    double FontScale() const;
    // A command chosen from the context menu: removing the data asks first.
    void ChooseFromMenu(int command);
    void SetColumnShown(int column, bool shown);
    void ResetColumns();
    void Resort();
    void ShowSortIndicator();
    void UpdateCurrent();
    std::vector<int> SelectedRows() const;
    std::vector<int> ShownColumns() const;

    Engine& engine_;
    TorrentListModel* model_;
    uint8_t sort_ = 0;
    // The rows the model let go of at the last refresh; the next one fills them again.
    std::vector<TorrentListRow> spare_rows_;
    // Widths of the columns, kept for hidden ones, which the header reports as 0.
    std::vector<uint16_t> widths_;
    uint64_t current_serial_ = 0;
    // The default layout was applied: its widths are fitted once the list has its width.
    bool fit_pending_ = false;
    PropertiesHandler properties_;
    FolderOpener open_folder_;
    Question ask_delete_data_;
};

}  // namespace kv
