/*
 * Makes the pane for a detail tab, as a new widget under parent on every call. Only the Peers pane
 * also receives the settings callback. Speed and Logger read the global speed history and log
 * store instead of the engine. A tab with no case here returns null.
 */
#include "ui/panes/detail_panes.h"

#include "ui/panes/files_pane.h"
#include "ui/panes/general_pane.h"
#include "ui/panes/logger_pane.h"
#include "ui/panes/peers_pane.h"
#include "ui/panes/pieces_pane.h"
#include "ui/panes/speed_pane.h"
#include "util/log_store.h"
#include "util/speed_history.h"

namespace kv {

DetailPane* MakeDetailPane(Engine& engine, int tab, QWidget* parent,
                           const std::function<void()>& apply_settings) {
    switch (tab) {
        case kTabGeneral:
            return new GeneralPane(engine, parent);
        case kTabPeers: {
            auto* pane = new PeersPane(engine, parent);
            pane->SetSettingsApplier(apply_settings);
            return pane;
        }
        case kTabPieces:
            return new PiecesPane(engine, parent);
        case kTabFiles:
            return new FilesPane(engine, parent);
        case kTabSpeed:
            return new SpeedPane(GlobalSpeedHistory(), parent);
        case kTabLogger:
            return new LoggerPane(GlobalLogStore(), parent);
        default:
            return nullptr;
    }
}

}  // namespace kv
