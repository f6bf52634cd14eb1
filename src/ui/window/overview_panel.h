// OverviewPanel: the main window's view. The main toolbar, the search-engine button and the
// search box, the torrent list, the splitter and the detail tabs, laid out by hand in the
// panel's client area.
//
// The torrent list is its own widget (set with SetTorrentList); commands 20-36 from the
// toolbar run on its selection through the runner the owner sets, every other command goes to
// the main window. Tabs make their pane the first time they are chosen and keep it; only the
// shown pane is given the current torrent (the first selected one) and refreshed.
//
// The splitter: its position is the top of the tab area, kept within 100 pixels of the
// panel's top and bottom (splitter_position.h); a resize keeps the tab area's distance from
// the bottom, and a drag in the 3-pixel zone at the position moves it and stores the distance
// in `mainwnd_split`.
//
// UI thread.
#pragma once

#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/panes/detail_pane.h"

namespace kv {

class TorrentListView;

class OverviewPanel : public QWidget {
    Q_OBJECT

  public:
    using CommandFunction = std::function<void(int command)>;
    using UrlOpener = std::function<void(const std::string& url)>;
    using PaneFactory = std::function<DetailPane*(int tab, QWidget* parent)>;

    OverviewPanel(CommandFunction window_command, QWidget* parent = nullptr);

    // Runs the torrent commands 20-36 on the list's selection.
    void SetTorrentCommandRunner(CommandFunction runner) { torrent_command_ = std::move(runner); }
    // Rebuilds the list's rows (called by Refresh).
    void SetListRefresher(std::function<void()> refresh) { list_refresh_ = std::move(refresh); }
    // Opens an address in the desktop's browser (QDesktopServices by default).
    void SetUrlOpener(UrlOpener opener) { open_url_ = std::move(opener); }
    // Makes a tab's pane the first time the tab is chosen (blank pages without it); the blank
    // pages made before are replaced.
    void SetPaneFactory(PaneFactory factory);

    void Refresh();
    void Relayout();
    // Stores the list layouts of the panes made so far.
    void SavePaneLayouts() const;
    void Command(int command);
    void RunSearch();

    int splitter_position() const { return position_; }
    int distance_from_bottom() const { return distance_; }
    uint64_t current_torrent() const { return current_torrent_; }
    QToolBar* main_toolbar() const { return main_toolbar_; }
    QToolBar* search_toolbar() const { return search_toolbar_; }
    QToolButton* search_button() const { return search_button_; }
    QLineEdit* search_box() const { return search_box_; }
    TorrentListView* torrent_list() const { return list_; }
    QTabBar* tab_bar() const { return tab_bar_; }
    QWidget* tab_area() const { return tab_area_; }
    QWidget* list_area() const { return list_area_; }
    // The pane of a tab, null until the tab was first chosen.
    DetailPane* pane(int index) const;
    int shown_pane() const { return shown_pane_; }
    // The search-engine menu as it opens: one action per line (separators included).
    QMenu* search_menu() const { return search_menu_; }
    void FillSearchMenu();

  public slots:
    void SetTorrentList(TorrentListView* list);
    // Greys the toolbar's torrent buttons as the list's context menu greys its entries.
    void UpdateToolbarEnabling();
    void SetCurrentTorrent(uint64_t serial);
    void SelectTab(int index);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void CreateToolbars();
    // Shows every button, then hides the least used ones until the toolbar fits `room`.
    void FitMainToolbar(int room);
    void OpenSearchMenu();
    bool InGrabZone(int y) const;

    CommandFunction window_command_;
    CommandFunction torrent_command_;
    std::function<void()> list_refresh_;
    UrlOpener open_url_;
    PaneFactory pane_factory_;

    QToolBar* main_toolbar_ = nullptr;
    QToolBar* search_toolbar_ = nullptr;
    QToolButton* search_button_ = nullptr;
    QMenu* search_menu_ = nullptr;
    QLineEdit* search_box_ = nullptr;
    QWidget* list_area_ = nullptr;
    TorrentListView* list_ = nullptr;
    QWidget* tab_area_ = nullptr;
    QTabBar* tab_bar_ = nullptr;
    std::vector<DetailPane*> panes_;
    int shown_pane_ = -1;
    uint64_t current_torrent_ = 0;

    int position_ = 0;
    int distance_ = 100;
    int drag_offset_ = -1;
};

}  // namespace kv
