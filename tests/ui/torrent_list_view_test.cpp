// The torrent list widget on a real engine, driven through QTest on the offscreen platform.
#include "ui/torrent_list/torrent_list_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/torrent_state.h"
#include "os/engine_lock.h"
#include "os/file.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "tests/support/engine_harness.h"
#include "ui/toolkit/list_layout.h"
#include "ui/torrent_list/torrent_list_columns.h"
#include "ui/torrent_list/torrent_list_commands.h"
#include "ui/torrent_list/torrent_list_model.h"
#include "ui/torrent_list/torrent_list_sort.h"

namespace kv {
namespace {

using test::EngineHarness;
using test::TorrentFixture;

// Every action of a menu and its submenus by the command it carries.
QAction* FindAction(QMenu* menu, int command) {
    // Searches depth-first through submenus and skips separators, so a separator's data can never
    // match a command. Returns nullptr when no action carries the command.
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr) {
            if (QAction* found = FindAction(action->menu(), command)) return found;
        } else if (!action->isSeparator() && action->data().toInt() == command) {
            return action;
        }
    }
    return nullptr;
}

class TorrentListViewTest : public testing::Test {
  protected:
    void SetUp() override {
        // g_settings is global, and other tests save layouts into it. Clearing it makes each new
        // view start from the default layout.
        g_settings.lv_overview.clear();
        view = std::make_unique<TorrentListView>(*h.engine);
        view->resize(1200, 400);
        folders_opened.clear();
        // The opener only records each folder, so the Return key test can check the paths without
        // opening anything.
        view->SetFolderOpener(
            [this](const std::string& folder) { folders_opened.push_back(folder); });
    }

    // Each fixture gets its own seed from the counter, and a single data.bin of the given size.
    // Torrents added later get the next queue number, as the copy test's "1" and "3" show.
    Torrent& Add(const std::string& name, uint64_t size, bool complete = false) {
        TorrentFixture f;
        f.name = name;
        f.seed = static_cast<uint8_t>(++added_);
        f.files = {{"data.bin", size}};
        return h.Add(f, complete);
    }

    // Engine fields such as state, uploaded and bandwidth_priority are read and changed only while
    // EngineLock is held.
    void Locked(const std::function<void()>& change) {
        std::lock_guard lock(EngineLock);
        change();
    }

    // Reads the DisplayRole text through the model, so the result is exactly what the view would
    // paint.
    std::string Cell(int row, int column) const {
        return view->model()->index(row, column).data().toString().toStdString();
    }
    int RowOf(const Torrent& t) const { return view->listModel().RowOf(t.serial); }
    std::string Names() const {
        std::string names;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            names += Cell(row, kColumnName) + " ";
        return names;
    }
    // Clears the selection first, then selects each torrent's whole row by looking up the row
    // where the model shows it now.
    void Select(std::initializer_list<const Torrent*> torrents) {
        view->selectionModel()->clearSelection();
        for (const Torrent* t : torrents) {
            view->selectionModel()->select(view->model()->index(RowOf(*t), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Clicks the middle of the column's header section, in the header viewport's coordinates, so a
    // moved or resized column is still hit.
    void ClickHeader(int column) {
        QHeaderView* header = view->header();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // Header geometry and mouse clicks need a mapped window; the test stops if the window is never
    // exposed.
    void Show() {
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    EngineHarness h;
    std::unique_ptr<TorrentListView> view;
    std::vector<std::string> folders_opened;

  private:
    int added_ = 0;
};

TEST_F(TorrentListViewTest, StatusTextPerState) {
    struct Case {
        bool complete;
        // Each stage runs under EngineLock and puts one torrent into the state whose status text
        // the case expects.
        std::function<void(Engine&, Torrent&)> stage;
        std::string text;
    };
    const auto flags = [](uint8_t state) {
        // Ors the given state bits into the torrent, on top of whatever the harness left there.
        return [state](Engine&, Torrent& t) { t.state |= state; };
    };
    const Case cases[] = {
        {false, flags(0), "Stopped"},
        {false, flags(kStateQueued), "Queued"},
        {false, flags(kStateRunning | kStateQueued), "Downloading"},
        {false, flags(kStateRunning), "Downloading [F]"},
        {false, flags(kStateRunning | kStatePaused), "Paused"},
        {false, flags(kStateQueued | kStatePaused), "Paused"},
        {false, [](Engine& e, Torrent& t) { TorrentSetError(e, t, "disk full"); },
         "Error: disk full"},
        {false,
         [](Engine&, Torrent& t) {
             t.state |= kStateChecking;
             // The expected 50.0% counts the piece still being read as not yet checked: 3 - 1 = 2
             // of 4 pieces.
             t.check_position = 3;  // of 4 pieces, one read still in flight
             t.checks_in_flight = 1;
         },
         "Checked 50.0%"},
        {true, flags(0), "Finished"},
        {true, flags(kStateQueued), "Queued Seed"},
        {true, flags(kStateRunning | kStateQueued), "Seeding"},
        {true, flags(kStateRunning), "Seeding [F]"},
    };
    std::vector<const Torrent*> torrents;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The names t10 to t21 all have two digits, so the default name order matches the case
        // order. The size of 4 * 32768 gives the four pieces the checking case counts.
        Torrent& t = Add("t" + std::to_string(10 + i), 4 * 32768, cases[i].complete);
        // The stages change the engine directly, so the list only sees them after the Refresh
        // below.
        Locked([&] { cases[i].stage(*h.engine, t); });
        torrents.push_back(&t);
    }
    view->Refresh();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Cell(RowOf(*torrents[i]), kColumnStatus), cases[i].text) << "case " << i;
        // The whole text in the tooltip, however narrow the column.
        EXPECT_EQ(view->model()
                      ->index(RowOf(*torrents[i]), kColumnStatus)
                      .data(Qt::ToolTipRole)
                      .toString()
                      .toStdString(),
                  cases[i].text)
            << "case " << i;
    }
    // Only a complete torrent reads 100.0 %.
    EXPECT_EQ(Cell(RowOf(*torrents[0]), kColumnDone), "0.0 %");
    // Index 8 is the first complete case, the stopped one that reads Finished.
    EXPECT_EQ(Cell(RowOf(*torrents[8]), kColumnDone), "100.0 %");
}

TEST_F(TorrentListViewTest, HeaderClicksSortBothWaysByEachColumn) {
    Torrent& charlie = Add("charlie", 200000);
    Add("Alpha", 50000, true);
    Torrent& bravo = Add("bravo", 300000);
    // Only charlie has uploaded anything, which makes the Uploaded clicks below separate it from
    // the other two.
    Locked([&] { charlie.uploaded = 10000; });
    Show();
    view->Refresh();
    // The view starts sorted by name, ignoring case.
    EXPECT_EQ(Names(), "Alpha bravo charlie ");

    const struct {
        int column;
        const char* names;
        uint8_t sort;
    } clicks[] = {
        {kColumnName, "charlie bravo Alpha ", kColumnName | kSortReversed},
        {kColumnSize, "bravo charlie Alpha ", kColumnSize},
        {kColumnSize, "Alpha charlie bravo ", kColumnSize | kSortReversed},
        {kColumnDone, "Alpha bravo charlie ", kColumnDone},
        {kColumnUploaded, "charlie Alpha bravo ", kColumnUploaded},
        {kColumnUploaded, "bravo Alpha charlie ", kColumnUploaded | kSortReversed},
        // Queue order: the complete torrent has no number and goes last.
        {kColumnQueue, "charlie bravo Alpha ", kColumnQueue},
    };
    // The clicks run in order, so a second click on the same column flips the direction. By size,
    // Done and Uploaded, the first click puts the largest values first, with ties broken by name.
    // Reversing also reverses that tie-break, which gives "bravo Alpha charlie". Each click must
    // update the view's sort value and the header's sort indicator as well.
    for (const auto& click : clicks) {
        ClickHeader(click.column);
        EXPECT_EQ(Names(), click.names) << "column " << click.column;
        EXPECT_EQ(view->sort(), click.sort);
        EXPECT_EQ(view->header()->sortIndicatorSection(), click.column);
    }

    // The selection follows its torrent through a new order and a refresh.
    Select({&bravo});
    ClickHeader(kColumnName);
    view->Refresh();
    // Both the selection and the current index are kept by serial, not by row number, so a new
    // order or a refresh does not move them to another torrent.
    EXPECT_EQ(view->SelectedTorrents(), std::vector<uint64_t>{bravo.serial});
    EXPECT_EQ(view->CurrentTorrent(), bravo.serial);
}

TEST_F(TorrentListViewTest, ModelSignalsOnlyTheRowsAndCellsThatChanged) {
    Add("a", 40000);
    Torrent& b = Add("b", 40000);
    Add("c", 40000);
    view->Refresh();
    QAbstractItemModel* model = view->model();
    QSignalSpy data_changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy layout_changed(model, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);

    // A refresh with nothing changed in the engine must not emit any model signal, or the view
    // would repaint and lose nothing but time.
    view->Refresh();
    EXPECT_EQ(data_changed.count() + layout_changed.count() + inserted.count() + removed.count() +
                  reset.count(),
              0);

    Locked([&] { b.uploaded = 20000; });
    view->Refresh();
    // Only the changed row is reported, in one dataChanged signal whose range covers just the
    // columns that moved.
    ASSERT_EQ(data_changed.count(), 1);
    const QModelIndex top_left = data_changed[0][0].value<QModelIndex>();
    const QModelIndex bottom_right = data_changed[0][1].value<QModelIndex>();
    EXPECT_EQ(top_left.row(), RowOf(b));
    EXPECT_EQ(bottom_right.row(), RowOf(b));
    // Uploaded and the ratio made from it.
    EXPECT_EQ(top_left.column(), kColumnUploaded);
    EXPECT_EQ(bottom_right.column(), kColumnRatio);
    // 20000 / 1024 = 19.53, cut to "19.5 kB".
    EXPECT_EQ(Cell(RowOf(b), kColumnUploaded), "19.5 kB");

    // A new torrent is one insertion; the others are left alone.
    data_changed.clear();
    // Selecting b before the insertion checks that adding a row does not move the selection onto
    // another torrent.
    Select({&b});
    Torrent& d = Add("d", 40000);
    view->Refresh();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(data_changed.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(Cell(RowOf(d), kColumnName), "d");
    EXPECT_EQ(view->SelectedTorrents(), std::vector<uint64_t>{b.serial});

    // A change of order moves the rows; the selection stays with its torrent.
    view->SortByColumn(kColumnUploaded);
    // SortByColumn moves the existing rows with a single layoutChanged, not a reset. b is the only
    // torrent with uploaded data, so it goes to the top.
    EXPECT_EQ(layout_changed.count(), 1);
    EXPECT_EQ(RowOf(b), 0);
    EXPECT_EQ(view->SelectedTorrents(), std::vector<uint64_t>{b.serial});
}

TEST_F(TorrentListViewTest, LayoutRoundTripsThroughItsSetting) {
    Add("a", 40000);
    Show();
    QHeaderView* header = view->header();
    // Size is moved to the first visual position so the saved rank shows the move; Name and Status
    // get widths that differ from their defaults.
    header->moveSection(header->visualIndex(kColumnSize), 0);
    header->resizeSection(kColumnName, 250);
    header->resizeSection(kColumnStatus, 130);
    std::unique_ptr<QMenu> chooser(view->CreateColumnChooser(nullptr));
    // The Name column names the rows: it cannot be hidden, wherever it stands.
    EXPECT_FALSE(FindAction(chooser.get(), kColumnName)->isEnabled());
    EXPECT_TRUE(FindAction(chooser.get(), kColumnName)->isChecked());
    // Triggering a chooser action toggles that column: Status starts visible and Debug starts
    // hidden.
    FindAction(chooser.get(), kColumnStatus)->trigger();  // hide
    FindAction(chooser.get(), kColumnDebug)->trigger();   // show
    // Two clicks on Seeds leave the sort reversed, which the saved layout has to keep.
    ClickHeader(kColumnSeeds);
    ClickHeader(kColumnSeeds);
    ASSERT_TRUE(header->isSectionHidden(kColumnStatus));
    const ListLayout saved = view->CurrentLayout();
    EXPECT_EQ(saved.sort, kColumnSeeds | kSortReversed);
    EXPECT_EQ(saved.rank[kColumnSize], 0);
    // rank holds the visual position, with kListRankHidden ored in for a hidden column. A hidden
    // column still keeps its width, so it can come back as wide as it was.
    EXPECT_EQ(saved.rank[kColumnStatus], 6 | kListRankHidden);
    EXPECT_EQ(saved.width[kColumnStatus], 130);
    EXPECT_EQ(saved.rank[kColumnDebug], 15);
    view->SaveLayout();
    // SaveLayout stores the encoded layout in g_settings, and the next view below reads it from
    // there when it is constructed.
    EXPECT_EQ(g_settings.lv_overview, ListLayoutEncode(saved));

    TorrentListView again(*h.engine);
    EXPECT_EQ(again.CurrentLayout(), saved);
    EXPECT_EQ(again.header()->logicalIndex(0), kColumnSize);
    EXPECT_EQ(again.header()->sectionSize(kColumnName), 250);
    // A hidden column comes back where and as wide as it was.
    std::unique_ptr<QMenu> again_chooser(again.CreateColumnChooser(nullptr));
    QAction* status = FindAction(again_chooser.get(), kColumnStatus);
    EXPECT_FALSE(status->isChecked());
    status->trigger();
    EXPECT_FALSE(again.header()->isSectionHidden(kColumnStatus));
    EXPECT_EQ(again.header()->sectionSize(kColumnStatus), 130);
    EXPECT_EQ(again.header()->visualIndex(kColumnStatus), 6);

    // Reset: default columns, the sort kept.
    QAction* reset = again_chooser->actions().back();
    reset->trigger();
    ListLayout expected = again.DefaultLayout();
    expected.sort = saved.sort;
    EXPECT_EQ(again.CurrentLayout(), expected);
}

TEST_F(TorrentListViewTest, DamagedLayoutInTheSettingsFileIsIgnored) {
    test::TempDir dir;
    const std::string settings_dir = dir.path() + "/";
    // Two malformed blobs are each written to the settings file and loaded back unchanged. This
    // shows that the view, not the file layer, is the one that rejects them and falls back to the
    // defaults.
    for (const std::string& blob : {std::string("\x07\x01\x02", 3), std::string(50, '\xFF')}) {
        g_settings.lv_overview = blob;
        ASSERT_TRUE(SettingsSave(settings_dir));
        g_settings.lv_overview.clear();
        ASSERT_EQ(SettingsLoad(settings_dir), SettingsFileState::kLoaded);
        ASSERT_EQ(g_settings.lv_overview, blob);
        TorrentListView loaded(*h.engine);
        EXPECT_EQ(loaded.CurrentLayout(), loaded.DefaultLayout());
        // Completed is hidden in the default layout, while Name is visible.
        EXPECT_TRUE(loaded.header()->isSectionHidden(kColumnCompleted));
        EXPECT_FALSE(loaded.header()->isSectionHidden(kColumnName));
    }
    // Every column hidden: the name stays, so there is a header to bring the others back.
    ListLayout all_hidden = ListLayoutDefaults(kTorrentListColumns);
    // Every rank is marked hidden, Name included. The view still shows Name, and its chooser keeps
    // Name disabled while the other columns can be turned back on.
    for (uint8_t& rank : all_hidden.rank)
        rank |= kListRankHidden;
    g_settings.lv_overview = ListLayoutEncode(all_hidden);
    TorrentListView loaded(*h.engine);
    EXPECT_FALSE(loaded.header()->isSectionHidden(kColumnName));
    EXPECT_TRUE(loaded.header()->isSectionHidden(kColumnSize));
    std::unique_ptr<QMenu> chooser(loaded.CreateColumnChooser(nullptr));
    EXPECT_FALSE(FindAction(chooser.get(), kColumnName)->isEnabled());
    EXPECT_TRUE(FindAction(chooser.get(), kColumnSize)->isEnabled());
}

TEST_F(TorrentListViewTest, DefaultWidthsFitTheUsualTextsAtTheListsFont) {
    // The cell's text is cut to "..." when it and the style's margins do not fit.
    const int margins =
        2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view.get()) + 1);
    const struct {
        int column;
        const char* text;
    } kCases[] = {
        {kColumnDone, "100.0 %"},          {kColumnStatus, "Downloading [F]"},
        {kColumnStatus, "Checked 100.0%"}, {kColumnSize, "999.9 MB"},
        {kColumnDownSpeed, "999.9 kB/s"},  {kColumnUpSpeed, "999.9 kB/s"},
        {kColumnEta, "59m 59s"},           {kColumnRatio, "0.000"},
    };
    // Each default width must fit the widest usual text of its column at the list's actual font;
    // the failure message names that font.
    for (const auto& c : kCases) {
        EXPECT_GE(view->header()->sectionSize(c.column),
                  view->fontMetrics().horizontalAdvance(QString::fromUtf8(c.text)) + margins)
            << c.text << " at " << view->font().toString().toStdString();
    }
}

// At the window's default 900 pixels every default column starts in view; a layout the user
// stored is never narrowed.
TEST_F(TorrentListViewTest, DefaultColumnsFitTheListsWidthStoredOnesStay) {
    // The list is a little narrower than the 900-pixel window, so the check leaves room for the
    // window's frame.
    view->resize(880, 300);
    Show();
    const QHeaderView* header = view->header();
    int right = 0;
    // The right edge of the rightmost visible section must stay inside the viewport, so no default
    // column starts out of view.
    for (int column = 0; column < kTorrentListColumnCount; ++column) {
        if (!header->isSectionHidden(column)) {
            right = std::max(right,
                             header->sectionViewportPosition(column) + header->sectionSize(column));
        }
    }
    EXPECT_LE(right, view->viewport()->width());
    EXPECT_GE(header->sectionSize(kColumnName),
              header->fontMetrics().horizontalAdvance(QStringLiteral("Name")));
    // Fitting into the width must not cut these headers short.
    for (const int column : {kColumnEta, kColumnUploaded, kColumnRatio, kColumnAvailability}) {
        const QString text = view->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_GE(header->sectionSize(column), view->fontMetrics().horizontalAdvance(text))
            << text.toStdString();
    }

    view->SaveLayout();
    // Only the second view's layout, with Name at 700, is still stored when the third view is
    // built; that view must keep the 700 even though it is wider than the 880-pixel list.
    auto stored = std::make_unique<TorrentListView>(*h.engine);
    stored->header()->resizeSection(kColumnName, 700);
    stored->SaveLayout();
    stored = std::make_unique<TorrentListView>(*h.engine);
    stored->resize(880, 300);
    stored->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stored.get()));
    EXPECT_EQ(stored->header()->sectionSize(kColumnName), 700);
}

// An error says which file it is about, whole, in the Status cell's tooltip.
TEST_F(TorrentListViewTest, StatusTooltipNamesTheFileAnErrorIsAbout) {
    // Complete, but its file is not on disk (deleted by the user meanwhile).
    Torrent& t = Add("gone", 2 * 32768, /*complete=*/true);
    std::string file;
    Locked([&] {
        // The path is read under the lock. The data file was never written, so starting the
        // complete torrent is what sets the error.
        file = t.storage->FullPath(0);
        TorrentStart(*h.engine, t);
    });
    // The file is checked to be missing before the tooltip is read, so the error can only be about
    // that file.
    ASSERT_FALSE(PathExists(file));
    view->Refresh();
    const QString tooltip =
        view->model()->index(RowOf(t), kColumnStatus).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tooltip.startsWith(QStringLiteral("Error: "))) << tooltip.toStdString();
    EXPECT_TRUE(tooltip.contains(QString::fromStdString(file))) << tooltip.toStdString();
}

TEST_F(TorrentListViewTest, ContextMenuEnablingFollowsTheSelection) {
    Torrent& stopped = Add("stopped", 40000);
    Torrent& forced = Add("forced", 40000);
    Torrent& queued = Add("queued", 40000);
    Locked([&] {
        forced.state |= kStateRunning;
        queued.state |= kStateQueued;
        forced.bandwidth_priority = 2;
        queued.bandwidth_priority = 2;
    });
    view->Refresh();
    // With nothing selected there is no context menu at all.
    EXPECT_EQ(view->CreateContextMenu(nullptr), nullptr);

    const int kStateCommands[] = {kCommandStop,  kCommandRecheck,    kCommandStart,
                                  kCommandPause, kCommandForceStart, kCommandProperties};
    struct Case {
        std::initializer_list<const Torrent*> selection;
        bool properties_dialog;
        std::vector<bool> enabled;  // in the order of kStateCommands
        int checked_priority;       // the command checked in the submenu, or -1
    };
    // The priority item checked is the one the whole selection shares. stopped keeps the default
    // Normal, while forced and queued were both set to 2, shown as High. stopped with forced
    // differ, so no priority item is checked.
    const Case cases[] = {
        {{&stopped}, false, {false, true, true, false, true, false}, kCommandPriorityNormal},
        {{&stopped}, true, {false, true, true, false, true, true}, kCommandPriorityNormal},
        {{&queued}, true, {true, false, false, true, true, true}, kCommandPriorityHigh},
        {{&stopped, &forced}, true, {true, true, true, true, true, false}, -1},
        {{&forced, &queued}, true, {true, false, true, true, true, false}, kCommandPriorityHigh},
    };
    for (const Case& c : cases) {
        // Properties is enabled only when a handler is set and exactly one torrent is selected. An
        // empty PropertiesHandler counts as no handler.
        view->SetPropertiesHandler(c.properties_dialog ? [](uint64_t) {}
                                                       : TorrentListView::PropertiesHandler());
        Select(c.selection);
        std::unique_ptr<QMenu> menu(view->CreateContextMenu(nullptr));
        ASSERT_NE(menu, nullptr);
        for (size_t i = 0; i < std::size(kStateCommands); ++i) {
            EXPECT_EQ(FindAction(menu.get(), kStateCommands[i])->isEnabled(), c.enabled[i])
                << "command " << kStateCommands[i] << " selection of " << c.selection.size();
        }
        for (int command : {kCommandPriorityLow, kCommandPriorityNormal, kCommandPriorityHigh})
            EXPECT_EQ(FindAction(menu.get(), command)->isChecked(), command == c.checked_priority);
        // These commands stay enabled for every selection in the table, whatever the torrents'
        // states.
        for (int command :
             {kCommandOpenFolder, kCommandMoveUp, kCommandRemoveData, kCommandUpdateTracker})
            EXPECT_TRUE(FindAction(menu.get(), command)->isEnabled());
    }
}

TEST_F(TorrentListViewTest, CommandsReachTheEngine) {
    Torrent& a = Add("a", 40000);
    Torrent& b = Add("b", 40000);
    Locked([&] { a.state |= kStateRunning | kStateQueued; });
    view->Refresh();
    Select({&a});
    // RunCommand refreshes the list itself, so the Paused text shows without calling Refresh.
    view->RunCommand(kCommandPause);
    Locked([&] { EXPECT_TRUE(a.state & kStatePaused); });
    EXPECT_EQ(Cell(RowOf(a), kColumnStatus), "Paused");

    // From the context menu: Start undoes the pause and leaves the torrent to the queue.
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(nullptr));
    FindAction(menu.get(), kCommandStart)->trigger();
    // Start clears Paused but keeps Queued, so the torrent goes back to the queue instead of
    // running forced.
    Locked([&] { EXPECT_EQ(a.state & (kStatePaused | kStateQueued), kStateQueued); });
    EXPECT_EQ(Cell(RowOf(a), kColumnStatus), "Downloading");

    // Move Down passes exactly one neighbour.
    ASSERT_EQ(Cell(RowOf(a), kColumnQueue), "1");
    // a and b hold queue places 1 and 2; moving a down swaps the two.
    view->RunCommand(kCommandMoveDown);
    EXPECT_EQ(Cell(RowOf(a), kColumnQueue), "2");
    EXPECT_EQ(Cell(RowOf(b), kColumnQueue), "1");

    // The High priority command is stored in the engine as bandwidth_priority 2.
    view->RunCommand(kCommandPriorityHigh);
    Locked([&] { EXPECT_EQ(a.bandwidth_priority, 2); });

    Select({&a, &b});
    // Stop clears both Running and Queued on every selected torrent.
    view->RunCommand(kCommandStop);
    Locked([&] {
        EXPECT_EQ(a.state & (kStateRunning | kStateQueued), 0);
        EXPECT_EQ(b.state & (kStateRunning | kStateQueued), 0);
    });
    EXPECT_EQ(Cell(RowOf(a), kColumnStatus), "Stopped");
}

TEST_F(TorrentListViewTest, DeleteDataFromTheMenuAsksFirst) {
    Torrent& a = Add("a", 40000);
    const std::string torrent_path = a.torrent_path;
    // A data file is written by hand so that its deletion can be seen.
    const std::string file = h.data_dir() + "/a/data.bin";
    ASSERT_EQ(CreateDirectories(h.data_dir() + "/a"), kErrSuccess);
    ASSERT_TRUE(FileWriteAll(file, std::string("data")));
    view->Refresh();
    Select({&a});
    int asked = 0;
    bool answer = false;
    view->SetDeleteDataQuestion([&](const QString& text) {
        ++asked;
        EXPECT_TRUE(text.startsWith("You have selected that you want to delete"));
        return answer;
    });
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(nullptr));
    // The question is asked before anything is removed. Answering false leaves the row, the
    // engine's torrent and the file in place.
    FindAction(menu.get(), kCommandRemoveTorrentAndData)->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(view->model()->rowCount(), 1);
    EXPECT_TRUE(PathExists(file));

    answer = true;
    // The same menu is used again, now with the answer yes. This time the torrent leaves both the
    // list and the engine at once.
    FindAction(menu.get(), kCommandRemoveData)->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(view->model()->rowCount(), 0);
    Locked([&] { EXPECT_TRUE(h.engine->torrents.empty()); });
    // The data goes once the storage is idle; the .torrent copy stays.
    EXPECT_TRUE(h.WaitFor([&] { return h.engine->removed.empty(); }));
    EXPECT_FALSE(PathExists(file));
    EXPECT_TRUE(PathExists(torrent_path));
}

TEST_F(TorrentListViewTest, KeysDeleteEnterSelectAllAndCopy) {
    Torrent& a = Add("alpha", 40000);
    Torrent& b = Add("bravo", 40000);
    Torrent& c = Add("charlie", 40000);
    Show();
    view->Refresh();
    QSignalSpy current(view.get(), &TorrentListView::currentTorrentChanged);

    // Ctrl+A selects the rows in list order, and the first row becomes current, reported with one
    // signal.
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->SelectedTorrents(), (std::vector<uint64_t>{a.serial, b.serial, c.serial}));
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(current[0][0].value<uint64_t>(), a.serial);

    Select({&c, &a});
    // The copy has one header line of the visible columns, then each selected row in list order.
    // alpha comes before charlie even though charlie was selected first.
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    const std::string headers =
        "Name\t#\tSize\tDone\tStatus\tSeeds\tPeers\tDown speed\tUp speed\tETA\tUploaded\t"
        "Ratio\tAvail.\n";
    const auto line = [](const char* name, const char* number) {
        // 40000 / 1024 = 39.06 prints as "39.0 kB". A stopped, incomplete torrent shows "inf" for
        // ETA and "0.000" for both ratio and availability.
        return std::string(name) + "\t" + number +
               "\t39.0 kB\t0.0 %\tStopped\t0 (0)\t0 (0)\t0.0 kB/s\t0.0 kB/s\tinf\t0 bytes\t"
               "0.000\t0.000\n";
    };
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              headers + line("alpha", "1") + line("charlie", "3"));

    // Return opens the folder of every selected torrent: two here, the first one alpha's under the
    // data directory.
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_EQ(folders_opened.size(), 2u);
    EXPECT_EQ(folders_opened[0], h.data_dir() + "/alpha");

    current.clear();
    Select({&b});
    // The Delete key removes only the torrent. Neither its data nor its .torrent file is marked
    // for deletion.
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(Names(), "alpha charlie ");
    Locked([&] {
        EXPECT_EQ(h.engine->torrents.size(), 2u);
        ASSERT_EQ(h.engine->removed.size(), 1u);
        EXPECT_FALSE(h.engine->removed[0]->delete_data_pending);
        EXPECT_FALSE(h.engine->removed[0]->delete_torrent_pending);
    });
    // The removed torrent was the current one: the panes are given none.
    ASSERT_GE(current.count(), 2);
    // The last signal reports serial 0, meaning that no torrent is current.
    EXPECT_EQ(current.back()[0].value<uint64_t>(), 0u);
}

TEST_F(TorrentListViewTest, DoubleClickOpensPropertiesOfThatRow) {
    Add("a", 40000);
    Torrent& b = Add("b", 40000);
    Show();
    view->Refresh();
    std::vector<uint64_t> opened;
    view->SetPropertiesHandler([&](uint64_t serial) { opened.push_back(serial); });
    const QRect rect = view->visualRect(view->model()->index(RowOf(b), kColumnName));
    // A double click comes after a press, which picks the row the second press must hit.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(opened, std::vector<uint64_t>{b.serial});
}

TEST_F(TorrentListViewTest, AvailabilityIsComputedOnlyWhileShown) {
    Torrent& a = Add("a", 40000, true);
    view->Refresh();
    const TorrentListModel& model = view->listModel();
    // The Avail. column is shown by default, so the first Refresh computes availability.
    EXPECT_NE(model.RowAt(RowOf(a))->availability, kAvailabilityNotComputed);
    std::unique_ptr<QMenu> chooser(view->CreateColumnChooser(nullptr));
    // Hiding the column through the chooser means the next Refresh no longer computes
    // availability.
    FindAction(chooser.get(), kColumnAvailability)->trigger();
    view->Refresh();
    EXPECT_EQ(model.RowAt(RowOf(a))->availability, kAvailabilityNotComputed);
    // Showing the column again fills in availability right away, without waiting for the next
    // Refresh.
    FindAction(chooser.get(), kColumnAvailability)->trigger();
    EXPECT_NE(model.RowAt(RowOf(a))->availability, kAvailabilityNotComputed);
}

}  // namespace
}  // namespace kv
