/*
 * Builds the torrent list's context menu from a TorrentMenuState. Add makes every entry: it takes
 * the label from the string table, stores the command in the action's data, greys the entry by
 * TorrentCommandEnabled and routes its trigger to choose. The priority entries sit in a submenu
 * whose action group lets at most one of them be checked, and the three remove-and-delete entries
 * sit in another submenu. Both submenus, the group and every action are children of the returned
 * menu, so deleting that menu frees them all.
 */
#include "ui/torrent_list/torrent_list_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "platform/string_table.h"
#include "ui/torrent_list/torrent_list_commands.h"

namespace kv {
namespace {

// UI string numbers of the entries.
constexpr int kStrOpenFolder = 273;
constexpr int kStrForceStart = 267;
constexpr int kStrStart = 278;
constexpr int kStrPause = 274;
constexpr int kStrStop = 279;
constexpr int kStrMoveUp = 271;
constexpr int kStrMoveDown = 270;
constexpr int kStrBandwidth = 262;
constexpr int kStrHigh = 268;
constexpr int kStrNormal = 272;
constexpr int kStrLow = 269;
constexpr int kStrRemove = 276;
constexpr int kStrRemoveAnd = 277;
constexpr int kStrDeleteTorrent = 264;
constexpr int kStrDeleteTorrentAndData = 265;
constexpr int kStrDeleteData = 263;
constexpr int kStrRecheck = 266;
constexpr int kStrUpdateTracker = 280;
constexpr int kStrProperties = 275;

// The lambda holds its own copy of choose, so the caller's function object need not outlive the
// menu. The connection's context is `menu`, so it ends when that menu is destroyed.
QAction* Add(QMenu* menu, int text, int command, const TorrentMenuState& state,
             const std::function<void(int)>& choose) {
    QAction* action = menu->addAction(QString::fromUtf8(Str(text)));
    action->setData(command);
    action->setEnabled(TorrentCommandEnabled(state, command));
    QObject::connect(action, &QAction::triggered, menu, [choose, command] { choose(command); });
    return action;
}

}  // namespace

QMenu* TorrentListContextMenu(const TorrentMenuState& state,
                              const std::function<void(int command)>& choose, QWidget* parent) {
    auto* menu = new QMenu(parent);
    Add(menu, kStrOpenFolder, kCommandOpenFolder, state, choose);
    menu->addSeparator();
    Add(menu, kStrForceStart, kCommandForceStart, state, choose);
    Add(menu, kStrStart, kCommandStart, state, choose);
    Add(menu, kStrPause, kCommandPause, state, choose);
    Add(menu, kStrStop, kCommandStop, state, choose);
    menu->addSeparator();
    Add(menu, kStrMoveUp, kCommandMoveUp, state, choose);
    Add(menu, kStrMoveDown, kCommandMoveDown, state, choose);
    menu->addSeparator();

    QMenu* bandwidth = menu->addMenu(QString::fromUtf8(Str(kStrBandwidth)));
    auto* priorities = new QActionGroup(bandwidth);
    // ExclusiveOptional allows no entry to be checked, which is how a selection with mixed
    // priorities (common_priority -1) is shown.
    priorities->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const struct {
        int text;
        int command;
    } kPriorities[] = {{kStrHigh, kCommandPriorityHigh},
                       {kStrNormal, kCommandPriorityNormal},
                       {kStrLow, kCommandPriorityLow}};
    for (const auto& entry : kPriorities) {
        QAction* action = Add(bandwidth, entry.text, entry.command, state, choose);
        action->setCheckable(true);
        // An entry is checked when the shared priority equals its offset from Low: High is 2,
        // Normal 1 and Low 0. Example: if every selected torrent has priority 1, Normal is
        // checked.
        action->setChecked(state.common_priority == entry.command - kCommandPriorityLow);
        priorities->addAction(action);
    }
    menu->addSeparator();

    Add(menu, kStrRemove, kCommandRemove, state, choose);
    QMenu* remove_and = menu->addMenu(QString::fromUtf8(Str(kStrRemoveAnd)));
    // These entries are listed as torrent, torrent and data, then data, which differs from the
    // order of their command numbers.
    Add(remove_and, kStrDeleteTorrent, kCommandRemoveTorrent, state, choose);
    Add(remove_and, kStrDeleteTorrentAndData, kCommandRemoveTorrentAndData, state, choose);
    Add(remove_and, kStrDeleteData, kCommandRemoveData, state, choose);
    menu->addSeparator();
    Add(menu, kStrRecheck, kCommandRecheck, state, choose);
    menu->addSeparator();
    Add(menu, kStrUpdateTracker, kCommandUpdateTracker, state, choose);
    menu->addSeparator();
    // Choosing Properties calls choose like any other entry; TorrentCommandRun ignores it.
    Add(menu, kStrProperties, kCommandProperties, state, choose);
    return menu;
}

}  // namespace kv
