#include "ui/panes/detail_panes.h"

#include "ui/panes/files_pane.h"
#include "ui/panes/peers_pane.h"

namespace kv {

DetailPane* MakeDetailPane(Engine& engine, int tab, QWidget* parent,
                           const std::function<void()>& apply_settings) {
    switch (tab) {
        case kTabPeers: {
            auto* pane = new PeersPane(engine, parent);
            pane->SetSettingsApplier(apply_settings);
            return pane;
        }
        case kTabFiles:
            return new FilesPane(engine, parent);
        default:
            return nullptr;
    }
}

}  // namespace kv
