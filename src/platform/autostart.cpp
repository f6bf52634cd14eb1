/*
 * Keeps the autostart entry in step with g_settings.autostart: it is deleted when the setting is
 * off and written when it is on, and nothing happens when the config home is unknown.
 */
#include "platform/autostart.h"

#include "os/file.h"
#include "platform/desktop_entry.h"
#include "settings/settings.h"

namespace kv {

void AutostartUpdate(const ShellContext& context) {
    const std::string config_home = XdgConfigHome(context.env);
    if (config_home.empty()) return;
    const std::string path = config_home + "/autostart/" + kDesktopEntryName;
    if (!g_settings.autostart) {
        (void)DeleteFile(path);
        return;
    }
    if (context.exe_path.empty()) return;
    // An entry that already starts this executable is left untouched.
    if (DesktopEntryFileStartsProgram(path, context.exe_path, context.search_path)) return;
    (void)DesktopEntryWrite(path, DesktopEntryText(DesktopEntryKind::kAutostart, context.exe_path),
                            0644);
}

}  // namespace kv
