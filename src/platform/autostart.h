// Starting with the user's session: $XDG_CONFIG_HOME/autostart/kavolin.desktop exists exactly
// while the `autostart` setting is on, and starts the executable with no argument.
//
// Threads: the user-interface thread, after the preferences are stored. Failures are silent.
#pragma once

#include "platform/shell_context.h"

namespace kv {

// Writes or removes the entry after g_settings.autostart.
void AutostartUpdate(const ShellContext& context = ShellContextOfProcess());

}  // namespace kv
