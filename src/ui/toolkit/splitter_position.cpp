/*
 * Clamps a splitter position: 50 on a 500-pixel panel becomes 100, and so does any position on a
 * 150-pixel panel.
 */
#include "ui/toolkit/splitter_position.h"

#include <algorithm>

namespace kv {

int SplitterClamp(int position, int panel_height) {
    position = std::min(position, panel_height - kSplitterMargin);
    return std::max(position, kSplitterMargin);
}

}  // namespace kv
