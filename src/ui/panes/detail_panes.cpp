#include "ui/panes/detail_panes.h"

#include "ui/panes/files_pane.h"

namespace kv {

DetailPane* MakeDetailPane(Engine& engine, int tab, QWidget* parent) {
    switch (tab) {
        case kTabFiles:
            return new FilesPane(engine, parent);
        default:
            return nullptr;
    }
}

}  // namespace kv
