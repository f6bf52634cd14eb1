// The torrent list's context menu: its entries in order, each tagged with its TorrentCommand
// (QAction::data), greyed and checked as the selection's TorrentMenuState says.
//
// Threads: the user-interface thread.
#pragma once

#include <functional>

class QMenu;
class QWidget;

namespace kv {

struct TorrentMenuState;

// choose(command) runs when an entry is triggered. The caller owns the menu.
QMenu* TorrentListContextMenu(const TorrentMenuState& state,
                              const std::function<void(int command)>& choose, QWidget* parent);

}  // namespace kv
