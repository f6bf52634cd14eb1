/*
 * Creates a first-run launcher. The menu folder goes through LauncherInstall; the desktop folder
 * gets an executable desktop entry, unless an entry there already starts this program. Without a
 * known executable path, nothing is done.
 */
#include "platform/shortcut.h"

#include "platform/desktop_entry.h"
#include "platform/file_association.h"

namespace kv {
namespace {

// The $HOME/Desktop fallback is used only for an absolute home; otherwise "" is returned and
// ShortcutCreate does nothing.
std::string DesktopDir(const XdgEnvironment& env) {
    if (std::optional<std::string> dir = XdgUserDir(env, "DESKTOP")) return *dir;
    if (env.home.empty() || env.home[0] != '/') return "";
    return env.home + "/Desktop";
}

}  // namespace

void ShortcutCreate(int folder, const ShellContext& context) {
    if (context.exe_path.empty()) return;
    if (folder == kShortcutStartMenu) {
        (void)LauncherInstall(context);
    } else if (folder == kShortcutDesktop) {
        const std::string dir = DesktopDir(context.env);
        if (dir.empty()) return;
        const std::string path = dir + "/" + kDesktopEntryName;
        // An entry that already starts this executable is left as it is, so a repeated call
        // rewrites nothing.
        if (DesktopEntryFileStartsProgram(path, context.exe_path, context.search_path)) return;
        (void)DesktopEntryWrite(
            path, DesktopEntryText(DesktopEntryKind::kLauncher, context.exe_path), 0755);
    }
}

}  // namespace kv
