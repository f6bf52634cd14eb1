// The status images of the torrent list.
//
// The window loads the status strip (ten 16-pixel images) and hands the list a function that
// gives image n of it. Until it does, and for any image the function leaves empty, the list
// draws its own: a round dot in the status's colour, made for 1x and 2x screens.
//
// Threads: the user-interface thread.
#pragma once

#include <QIcon>
#include <functional>

namespace kv {

using StatusIconProvider = std::function<QIcon(int image)>;

// The list's own image for a status image number (see torrent_list_status.h); an empty icon
// for a number outside the strip. Made once per number and kept.
QIcon FallbackStatusIcon(int image);

}  // namespace kv
