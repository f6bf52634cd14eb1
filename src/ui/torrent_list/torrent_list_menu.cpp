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

QAction* Add(QMenu* menu, int text, int command, bool enabled,
             const std::function<void(int)>& choose) {
    QAction* action = menu->addAction(QString::fromUtf8(Str(text)));
    action->setData(command);
    action->setEnabled(enabled);
    QObject::connect(action, &QAction::triggered, menu, [choose, command] { choose(command); });
    return action;
}

}  // namespace

QMenu* TorrentListContextMenu(const TorrentMenuState& state,
                              const std::function<void(int command)>& choose, QWidget* parent) {
    auto* menu = new QMenu(parent);
    Add(menu, kStrOpenFolder, kCommandOpenFolder, true, choose);
    menu->addSeparator();
    Add(menu, kStrForceStart, kCommandForceStart, state.force_start, choose);
    Add(menu, kStrStart, kCommandStart, state.start, choose);
    Add(menu, kStrPause, kCommandPause, state.pause, choose);
    Add(menu, kStrStop, kCommandStop, state.stop, choose);
    menu->addSeparator();
    Add(menu, kStrMoveUp, kCommandMoveUp, true, choose);
    Add(menu, kStrMoveDown, kCommandMoveDown, true, choose);
    menu->addSeparator();

    QMenu* bandwidth = menu->addMenu(QString::fromUtf8(Str(kStrBandwidth)));
    auto* priorities = new QActionGroup(bandwidth);
    priorities->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const struct {
        int text;
        int command;
    } kPriorities[] = {{kStrHigh, kCommandPriorityHigh},
                       {kStrNormal, kCommandPriorityNormal},
                       {kStrLow, kCommandPriorityLow}};
    for (const auto& entry : kPriorities) {
        QAction* action = Add(bandwidth, entry.text, entry.command, true, choose);
        action->setCheckable(true);
        action->setChecked(state.common_priority == entry.command - kCommandPriorityLow);
        priorities->addAction(action);
    }
    menu->addSeparator();

    Add(menu, kStrRemove, kCommandRemove, true, choose);
    QMenu* remove_and = menu->addMenu(QString::fromUtf8(Str(kStrRemoveAnd)));
    Add(remove_and, kStrDeleteTorrent, kCommandRemoveTorrent, true, choose);
    Add(remove_and, kStrDeleteTorrentAndData, kCommandRemoveTorrentAndData, true, choose);
    Add(remove_and, kStrDeleteData, kCommandRemoveData, true, choose);
    menu->addSeparator();
    Add(menu, kStrRecheck, kCommandRecheck, state.recheck, choose);
    menu->addSeparator();
    Add(menu, kStrUpdateTracker, kCommandUpdateTracker, true, choose);
    menu->addSeparator();
    Add(menu, kStrProperties, kCommandProperties, state.properties, choose);
    return menu;
}

}  // namespace kv
