// The program as the handler of .torrent files.
//
// The launcher kavolin.desktop in $XDG_DATA_HOME/applications declares the MIME type
// application/x-bittorrent and opens the file it is given with the executable; the entry
// "application/x-bittorrent=kavolin.desktop" under [Default Applications] in
// $XDG_CONFIG_HOME/mimeapps.list makes it the default. The association is in place when both
// hold and the launcher's Exec names this executable (letter case aside: a path that differs
// only in case counts as ours).
//
// Threads: the user-interface thread (the preferences dialog and the main window's first tick).
// Failures are silent: an association that could not be written is simply not in place, and
// the start-up question comes again.
#pragma once

#include "platform/shell_context.h"

namespace kv {

// Writes the launcher (which is also the start-menu entry) into the applications folder and lets
// update-desktop-database refresh that folder's MIME cache when the tool is installed. True
// when the launcher is in place.
bool LauncherInstall(const ShellContext& context);

bool AssocIsSet(const ShellContext& context = ShellContextOfProcess());

// Installs the launcher and writes the default entry, keeping every other line of mimeapps.list.
void AssocSet(const ShellContext& context = ShellContextOfProcess());

// The start-up check: with check_assoc_on_start on and the association not in place, asks
// (Yes/No/Cancel) whether to take it. Yes sets it, No clears check_assoc_on_start in
// g_settings so the question never comes again, Cancel leaves everything for the next start.
void AssocCheckOnStart(const ShellContext& context = ShellContextOfProcess());

}  // namespace kv
