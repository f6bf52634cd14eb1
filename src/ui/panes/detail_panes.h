// The pane of each detail tab, made when the overview panel first needs it.
//
// Threads: the user-interface thread.
#pragma once

#include <QWidget>
#include <functional>

#include "ui/panes/detail_pane.h"

namespace kv {

struct Engine;

// The tabs, in the tab control's order.
enum DetailTab : int {
    kTabGeneral,
    kTabPeers,
    kTabPieces,
    kTabFiles,
    kTabSpeed,
    kTabLogger,
};

// Null for a tab without a pane of its own. apply_settings: runs SettingsApply after a pane
// changed a setting.
DetailPane* MakeDetailPane(Engine& engine, int tab, QWidget* parent,
                           const std::function<void()>& apply_settings);

}  // namespace kv
