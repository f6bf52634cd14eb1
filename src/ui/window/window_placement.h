// Where the main window goes when it is created: the stored placement (setting `mainwnd`)
// pulled back onto the screen.
#pragma once

#include "settings/settings.h"

namespace kv {

// x becomes at most (screen width - width) and y at most (screen height - height), then each
// at least 0: the right and bottom edges come back on screen, never past the top left corner.
// A placement of width 0 (none stored) is returned as it is.
WindowPlacement ClampPlacement(WindowPlacement placement, int screen_width, int screen_height);

}  // namespace kv
