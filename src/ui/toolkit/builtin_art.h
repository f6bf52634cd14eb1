// The program's own images, drawn in code so that they are sharp at any scale: the ten toolbar
// images, the ten torrent status images and the program's icon. Each Draw function paints one
// image into a box of its nominal size (24 toolbar, 16 status) in the painter's logical
// coordinates; the caller scales the painter for the device pixel ratio.
//
// Status images by number: 0 downloading, 1 seeding, 2 checking or stopped unfinished,
// 3 paused, 4 and 5 downloading and seeding with a failing tracker, 6 error, 7 finished,
// 8 queued download, 9 queued seed. Toolbar images: 0 add, 1 add from URL, 2 create, 3 remove,
// 4 start, 5 pause, 6 stop, 7 move up, 8 move down, 9 search.
#pragma once

#include <QIcon>
#include <QPainter>

namespace kv {

inline constexpr int kToolbarImageSize = 24;
inline constexpr int kStatusImageSize = 16;
inline constexpr int kStripImages = 10;

void DrawToolbarImage(QPainter& painter, int index);
void DrawStatusImage(QPainter& painter, int index);

// The window and tray icon: the desktop theme's "kavolin" icon when installed, else drawn.
QIcon ProgramIcon();

}  // namespace kv
