/*
 * Builds the main window's panel and lays it out by hand: the toolbars and search box across the
 * top, the torrent list below them, then a splitter and the tab area with its detail panes.
 * Relayout computes every child's geometry from the panel's size and the show flags in g_settings,
 * and runs on resize, on a tab change and while the splitter is dragged. Toolbar buttons carry
 * their command number as action data, which UpdateToolbarEnabling and FitMainToolbar use to find
 * them, while Command sends torrent commands to the runner and the rest to the window. The mouse
 * handlers move the splitter, keeping position_ and distance_ in step and storing the distance in
 * the settings.
 */
#include "ui/window/overview_panel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/string_table.h"
#include "settings/settings.h"
#include "ui/toolkit/image_strip.h"
#include "ui/toolkit/splitter_position.h"
#include "ui/torrent_list/torrent_list_commands.h"
#include "ui/torrent_list/torrent_list_view.h"
#include "ui/window/search_engines.h"
#include "ui/window/window_commands.h"

namespace kv {
namespace {

constexpr int kStrTabNames = 319;
constexpr int kSearchBoxWidth = 120;
// With the box at its full width the right margin is 130 - 120 = 10 pixels; Relayout keeps that
// margin when it narrows the box.
constexpr int kSearchBoxRight = 130;  // the box starts this far left of the panel's edge

// image indexes ToolbarImages, command becomes the action's data, and tooltip is a string number
// used as both the action's text and its tooltip.
struct ToolbarButton {
    int image;  // -1: separator
    int command;
    int tooltip;
};

constexpr ToolbarButton kMainToolbar[] = {
    {0, kCmdAddTorrent, 320},    {1, kCmdAddFromUrl, 321},
    {2, kCmdCreateTorrent, 322}, {-1, 0, 0},
    {3, kCmdTorrentRemove, 326}, {-1, 0, 0},
    {4, kCmdTorrentStart, 327},  {5, kCmdTorrentPause, 325},
    {6, kCmdTorrentStop, 328},   {-1, 0, 0},
    {7, kCmdTorrentMoveUp, 324}, {8, kCmdTorrentMoveDown, 323},
};
constexpr int kSearchImage = 9;
constexpr int kSearchBoxMinWidth = 60;
constexpr int kToolbarGap = 4;
// The order in which a narrow window hides buttons; Start, Pause and Stop are never hidden.
constexpr int kDroppedFirst[] = {kCmdCreateTorrent, kCmdAddFromUrl,    kCmdTorrentMoveDown,
                                 kCmdTorrentMoveUp, kCmdTorrentRemove, kCmdAddTorrent};

}  // namespace

OverviewPanel::OverviewPanel(CommandFunction window_command, QWidget* parent)
    : QWidget(parent), window_command_(std::move(window_command)) {
    // The default opener, replaced by SetUrlOpener; the address is taken as already encoded.
    open_url_ = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
    };
    // Lets mouseMoveEvent see moves with no button down, so the cursor can change over the
    // splitter's grab zone.
    setMouseTracking(true);

    // An empty list area until the torrent list is set.
    list_area_ = new QWidget(this);
    // Paints the base colour over the area while it holds no list.
    list_area_->setAutoFillBackground(true);
    list_area_->setBackgroundRole(QPalette::Base);
    auto* list_layout = new QVBoxLayout(list_area_);
    list_layout->setContentsMargins(0, 0, 0, 0);

    tab_area_ = new QWidget(this);
    tab_bar_ = new QTabBar(tab_area_);
    tab_bar_->setDrawBase(true);
    tab_bar_->setExpanding(false);
    for (const std::string_view name : StrItems(kStrTabNames))
        tab_bar_->addTab(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // One slot per tab, each null until SelectTab first makes its pane.
    panes_.assign(static_cast<size_t>(tab_bar_->count()), nullptr);
    // Connected after the tabs are added, so adding them does not reach SelectTab; SelectTab's own
    // setCurrentIndex comes back here and stops at its same-index check.
    connect(tab_bar_, &QTabBar::currentChanged, this, [this](int index) { SelectTab(index); });

    // Must come before SelectTab and Relayout, which size and show the toolbars and the search
    // box.
    CreateToolbars();
    SelectTab(0);
    // The SelectTab call above laid out with the default distance of 100; this Relayout uses the
    // stored one.
    distance_ = g_settings.mainwnd_split;
    Relayout();
}

void OverviewPanel::CreateToolbars() {
    // The icon size follows the image strip's width, with 24 when it reports none.
    const int size = ToolbarImages().width() > 0 ? ToolbarImages().width() : 24;
    main_toolbar_ = new QToolBar(this);
    main_toolbar_->setIconSize(QSize(size, size));
    main_toolbar_->setMovable(false);
    main_toolbar_->setFloatable(false);
    main_toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const ToolbarButton& button : kMainToolbar) {
        if (button.image < 0) {
            main_toolbar_->addSeparator();
            continue;
        }
        QAction* action = main_toolbar_->addAction(ToolbarImages().Icon(button.image),
                                                   QString::fromUtf8(Str(button.tooltip)));
        action->setToolTip(QString::fromUtf8(Str(button.tooltip)));
        // The command is kept as data so UpdateToolbarEnabling and FitMainToolbar can find the
        // button; separators carry none and read as 0.
        action->setData(button.command);
        const int command = button.command;
        connect(action, &QAction::triggered, this, [this, command] { Command(command); });
    }

    search_toolbar_ = new QToolBar(this);
    search_toolbar_->setIconSize(QSize(size, size));
    search_toolbar_->setMovable(false);
    search_toolbar_->setFloatable(false);
    search_button_ = new QToolButton(search_toolbar_);
    search_button_->setIcon(ToolbarImages().Icon(kSearchImage));
    search_button_->setIconSize(QSize(size, size));
    search_button_->setAutoRaise(true);
    search_toolbar_->addWidget(search_button_);
    search_menu_ = new QMenu(this);
    connect(search_button_, &QToolButton::clicked, this, [this] { OpenSearchMenu(); });

    // The box is the panel's child, not the search toolbar's, so Relayout places it on its own to
    // the right of the button.
    search_box_ = new QLineEdit(this);
    // Enter opens the chosen engine's page in the browser: the box says so before it is used.
    search_box_->setPlaceholderText(QStringLiteral("Search the web"));
    search_box_->setToolTip(
        QStringLiteral("Searches the web with the engine chosen at the left; Enter opens the "
                       "results in your web browser"));
    search_box_->setClearButtonEnabled(true);
    connect(search_box_, &QLineEdit::returnPressed, this, [this] { RunSearch(); });
}

void OverviewPanel::FillSearchMenu() {
    // Rebuilt at each opening, so it follows the current search_list and shows a single check, on
    // search_list_sel, though the actions are not grouped.
    search_menu_->clear();
    for (const SearchMenuEntry& entry : SearchMenuEntries(g_settings.search_list)) {
        if (entry.separator) {
            search_menu_->addSeparator();
            continue;
        }
        QAction* action = search_menu_->addAction(QString::fromUtf8(entry.name.c_str()));
        action->setCheckable(true);
        action->setChecked(entry.number == g_settings.search_list_sel);
        const int number = entry.number;
        connect(action, &QAction::triggered, this,
                [number] { g_settings.search_list_sel = number; });
    }
}

void OverviewPanel::OpenSearchMenu() {
    FillSearchMenu();
    // The menu opens under the search toolbar at its left edge, 2 pixels below its height, mapped
    // from panel to screen coordinates; the button is held down while exec blocks.
    const int t = search_toolbar_->sizeHint().height();
    search_button_->setDown(true);
    search_menu_->exec(mapToGlobal(QPoint(search_toolbar_->x(), t + 2)));
    search_button_->setDown(false);
}

void OverviewPanel::RunSearch() {
    const QByteArray text = search_box_->text().toUtf8();
    const std::optional<std::string> url =
        SearchUrl(g_settings.search_list, g_settings.search_list_sel,
                  std::string_view(text.constData(), static_cast<size_t>(text.size())));
    // Nothing opens when SearchUrl gives no address for the selection and text, or when an empty
    // opener was set.
    if (url && open_url_) open_url_(*url);
}

void OverviewPanel::SetTorrentList(TorrentListView* list) {
    // deleteLater keeps the old list alive until the event loop gets to it.
    if (list_) list_->deleteLater();
    list_ = list;
    // Runs before the null check, so removing the list greys the torrent buttons by a default
    // TorrentMenuState.
    UpdateToolbarEnabling();
    if (!list_) return;
    list_area_->layout()->addWidget(list_);
    // The list tells which torrent is selected first; the panes follow it.
    connect(list_, &TorrentListView::currentTorrentChanged, this,
            &OverviewPanel::SetCurrentTorrent);
    connect(list_, &TorrentListView::menuStateChanged, this, &OverviewPanel::UpdateToolbarEnabling);
}

void OverviewPanel::UpdateToolbarEnabling() {
    // The same decision as the context menu's, for the same selection.
    const TorrentMenuState state = list_ ? list_->MenuState() : TorrentMenuState();
    for (QAction* action : main_toolbar_->actions()) {
        const int command = action->data().toInt();
        // Commands outside the torrent range, the separators' 0 among them, keep their state.
        if (command < kFirstTorrentCommand || command > kLastTorrentCommand) continue;
        action->setEnabled(TorrentCommandEnabled(state, command));
    }
}

void OverviewPanel::SetCurrentTorrent(uint64_t serial) {
    // An unchanged serial returns before the shown pane is asked to show it again.
    if (serial == current_torrent_) return;
    current_torrent_ = serial;
    if (DetailPane* shown = pane(shown_pane_)) shown->Show(current_torrent_);
}

void OverviewPanel::SetPaneFactory(PaneFactory factory) {
    pane_factory_ = std::move(factory);
    for (DetailPane*& made : panes_) {
        // Only the blank placeholders are replaced; panes made by an earlier factory are kept.
        if (qobject_cast<BlankPane*>(made) != nullptr) {
            delete made;
            made = nullptr;
        }
    }
    const int shown = shown_pane_;
    // With -1, SelectTab rebuilds the shown tab, which it would otherwise skip as already shown,
    // and does not hide a pane just deleted.
    shown_pane_ = -1;
    SelectTab(shown);
}

DetailPane* OverviewPanel::pane(int index) const {
    if (index < 0 || index >= static_cast<int>(panes_.size())) return nullptr;
    return panes_[static_cast<size_t>(index)];
}

void OverviewPanel::SelectTab(int index) {
    // Out-of-range indexes, such as -1 from a bar with no current tab, and the tab already shown
    // are ignored.
    if (index < 0 || index >= static_cast<int>(panes_.size()) || index == shown_pane_) return;
    if (shown_pane_ >= 0 && panes_[static_cast<size_t>(shown_pane_)]) {
        panes_[static_cast<size_t>(shown_pane_)]->Hide();
        panes_[static_cast<size_t>(shown_pane_)]->hide();
    }
    DetailPane*& pane = panes_[static_cast<size_t>(index)];
    if (!pane) {
        if (pane_factory_) pane = pane_factory_(index, tab_area_);
        // A factory that gives null for a tab leaves a BlankPane, which a later SetPaneFactory
        // replaces.
        if (!pane) pane = new BlankPane(tab_area_);
        pane->setObjectName(QStringLiteral("pane%1").arg(index));
    }
    // Set before setCurrentIndex, so the currentChanged it emits comes back to SelectTab and stops
    // at the same-index check.
    shown_pane_ = index;
    if (tab_bar_->currentIndex() != index) tab_bar_->setCurrentIndex(index);
    // Laid out before show, so the pane appears with its size under the tab bar.
    Relayout();
    pane->show();
    pane->Show(current_torrent_);
}

void OverviewPanel::Refresh() {
    if (list_refresh_) list_refresh_();
    // Hidden panes are not called at all: only the shown one copies and repaints.
    if (DetailPane* shown = pane(shown_pane_)) shown->Show(current_torrent_);
}

void OverviewPanel::SavePaneLayouts() const {
    for (const DetailPane* made : panes_) {
        if (made) made->SaveLayout();
    }
}

void OverviewPanel::Command(int command) {
    // Torrent-range commands never reach the window, even with no runner set.
    if (command >= kFirstTorrentCommand && command <= kLastTorrentCommand) {
        if (torrent_command_) torrent_command_(command);
        return;
    }
    if (window_command_) window_command_(command);
}

void OverviewPanel::Relayout() {
    const int w = width();
    const int h = height();
    const bool toolbar = g_settings.show_toolbar != 0;
    // The search button and box show only with the toolbar and at least one search engine.
    const bool search = toolbar && !g_settings.search_list.empty();
    const bool details = g_settings.show_details != 0;

    const QSize search_size = search_toolbar_->sizeHint();
    const int t = search_size.height();
    // A narrow window gives up the least used buttons first, then narrows the search box;
    // Start, Pause and Stop stay in front of it as long as they fit at all.
    int box_width = kSearchBoxWidth;
    // The room left for the main toolbar: the width less the right margin, the box, the search
    // button and the gap. Example: w = 800 and a 36-pixel search toolbar give 800 - 10 - 120 - 36
    // - 4 = 630.
    const auto room = [&] {
        return search ? w - (kSearchBoxRight - kSearchBoxWidth) - box_width - search_size.width() -
                            kToolbarGap
                      : w;
    };
    FitMainToolbar(room());
    // Still too wide after buttons were hidden: the box gives up the overflow, down to 60 pixels.
    // Example: a 700-pixel toolbar against 630 gives 120 - 70 = 50, raised to 60, and room()
    // becomes 690.
    if (search && main_toolbar_->sizeHint().width() > room()) {
        box_width = std::max(kSearchBoxMinWidth,
                             kSearchBoxWidth - (main_toolbar_->sizeHint().width() - room()));
    }
    const QSize main_size = main_toolbar_->sizeHint();
    main_toolbar_->setGeometry(0, 2, std::min(main_size.width(), std::max(room(), 0)),
                               main_size.height());
    main_toolbar_->setVisible(toolbar);

    const int box_left = w - (kSearchBoxRight - kSearchBoxWidth) - box_width;
    search_toolbar_->setGeometry(box_left - search_size.width(), 2, search_size.width(), t);
    search_toolbar_->setVisible(search);
    // The box sits 7 pixels down and 9 pixels shorter than the search toolbar, at least 1 pixel
    // high.
    search_box_->setGeometry(box_left, 7, box_width, std::max(t - 9, 1));
    search_box_->setVisible(search);

    // The position is recomputed from the distance to the bottom, so a resize keeps the tab area's
    // height; with a height of 0 the last position stays.
    if (details && h > 0) position_ = SplitterClamp(h - distance_, h);
    // The top strip's height is taken from the search toolbar's height t, plus 4 pixels.
    const int list_top = toolbar ? t + 4 : 0;
    const int list_bottom = details ? position_ : h;
    list_area_->setGeometry(0, list_top, w, std::max(list_bottom - list_top, 0));

    // With details hidden the tab area is moved just below the panel, out of sight, at a nominal
    // height of 100; otherwise it starts 3 pixels below the splitter position.
    const int tab_top = details ? position_ + 3 : h + 1;
    const int tab_height = details ? std::max(h - tab_top, 0) : 100;
    tab_area_->setGeometry(0, tab_top, w, tab_height);
    const int bar_height = tab_bar_->sizeHint().height();
    tab_bar_->setGeometry(0, 0, w, bar_height);
    if (QWidget* shown = pane(shown_pane_)) {
        shown->setGeometry(0, bar_height, w, std::max(tab_height - bar_height, 0));
    }
}

void OverviewPanel::FitMainToolbar(int room) {
    const QList<QAction*> actions = main_toolbar_->actions();
    // Each call starts from all buttons shown, so a wider window gets hidden buttons back.
    for (QAction* action : actions)
        action->setVisible(true);
    for (const int command : kDroppedFirst) {
        // Checked before each command, so hiding stops as soon as the toolbar fits.
        if (main_toolbar_->sizeHint().width() <= room) break;
        for (QAction* action : actions) {
            if (!action->isSeparator() && action->data().toInt() == command) {
                action->setVisible(false);
            }
        }
        // A separator stays only between two groups that still show a button.
        bool before = false;
        QAction* pending = nullptr;
        // Example: with Remove hidden, the separator after Create becomes pending, the one after
        // Remove is not taken since no button showed between, and the first one shows again at
        // Start, leaving one line between the groups. A separator with no shown button before it,
        // or none after it, stays hidden.
        for (QAction* action : actions) {
            if (action->isSeparator()) {
                action->setVisible(false);
                if (before) pending = action;
                before = false;
            } else if (action->isVisible()) {
                if (pending) pending->setVisible(true);
                pending = nullptr;
                before = true;
            }
        }
    }
}

void OverviewPanel::resizeEvent(QResizeEvent*) {
    Relayout();
}

bool OverviewPanel::InGrabZone(int y) const {
    // True for y from position_ up to, not including, position_ + kSplitterGrabZone, and only
    // while details are shown.
    return g_settings.show_details && y - position_ >= 0 && y - position_ < kSplitterGrabZone;
}

void OverviewPanel::mousePressEvent(QMouseEvent* event) {
    const int y = static_cast<int>(event->position().y());
    if (event->button() == Qt::LeftButton && InGrabZone(y)) {
        // The press in the zone gives this panel the mouse until the release.
        drag_offset_ = y - position_;
        return;
    }
    QWidget::mousePressEvent(event);
}

void OverviewPanel::mouseMoveEvent(QMouseEvent* event) {
    const int y = static_cast<int>(event->position().y());
    if (drag_offset_ < 0) {
        // Without a drag only the cursor changes, which relies on the mouse tracking set in the
        // constructor.
        if (InGrabZone(y)) {
            setCursor(Qt::SizeVerCursor);
        } else {
            unsetCursor();
        }
        return;
    }
    // Example: height 600, pointer at 402 with offset 2 gives 400 after SplitterClamp, and a
    // distance of 200 kept for later resizes and stored in the settings.
    const int position = SplitterClamp(y - drag_offset_, height());
    if (position == position_) return;
    position_ = position;
    distance_ = height() - position_;
    g_settings.mainwnd_split = distance_;
    Relayout();
}

void OverviewPanel::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button's release ends a drag; other releases go on to QWidget.
    if (drag_offset_ >= 0 && event->button() == Qt::LeftButton) {
        drag_offset_ = -1;
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace kv
