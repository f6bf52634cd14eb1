/*
 * Pulls a stored window position back onto the screen, changing only x and y.
 */
#include "ui/window/window_placement.h"

#include <algorithm>

namespace kv {

WindowPlacement ClampPlacement(WindowPlacement placement, int screen_width, int screen_height) {
    if (placement.width == 0) return placement;
    // Example on a 1920-wide screen: x 1800 with width 400 becomes 1520, while a window 2000 wide
    // gets x 0.
    int x = std::min<int>(placement.x, screen_width - placement.width);
    int y = std::min<int>(placement.y, screen_height - placement.height);
    placement.x = static_cast<int16_t>(std::max(x, 0));
    placement.y = static_cast<int16_t>(std::max(y, 0));
    return placement;
}

}  // namespace kv
