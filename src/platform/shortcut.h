// Launchers offered on the first run: one in the applications menu and one on the desktop.
//
// The folder numbers are the ones the first-run question passes. The menu's launcher is the
// same kavolin.desktop that makes the program the .torrent handler (it declares the MIME type
// but sets no default). The desktop's copy lives in the XDG desktop folder (XDG_DESKTOP_DIR of
// user-dirs.dirs, else ~/Desktop) and is executable, as desktops want of a launcher they are to
// trust. Failures are silent.
#pragma once

#include "platform/shell_context.h"

namespace kv {

inline constexpr int kShortcutDesktop = 0;
inline constexpr int kShortcutStartMenu = 11;

// Creates the launcher in the folder; any other number does nothing.
void ShortcutCreate(int folder, const ShellContext& context = ShellContextOfProcess());

}  // namespace kv
