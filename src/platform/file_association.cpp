#include "platform/file_association.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "os/file.h"
#include "os/process_run.h"
#include "platform/desktop_entry.h"
#include "platform/key_file.h"
#include "settings/settings.h"
#include "util/front_end.h"

namespace kv {
namespace {

constexpr char kDefaultsGroup[] = "Default Applications";
constexpr uint32_t kCacheRefreshTimeoutMs = 5000;

std::string ApplicationsDir(const ShellContext& context) {
    const std::string data_home = XdgDataHome(context.env);
    return data_home.empty() ? "" : data_home + "/applications";
}

std::string MimeAppsPath(const ShellContext& context) {
    const std::string config_home = XdgConfigHome(context.env);
    return config_home.empty() ? "" : config_home + "/mimeapps.list";
}

// The first desktop file of a ";"-separated list of defaults: the one that is used.
std::string_view FirstListItem(std::string_view list) {
    while (!list.empty()) {
        const size_t end = list.find(';');
        std::string_view item = list.substr(0, end);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (!item.empty()) return item;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return {};
}

// Where a rewrite of the file must go: through a symbolic link to its target, so a
// mimeapps.list kept elsewhere (a dotfiles folder) stays linked.
std::string WriteTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

void SetDefaultHandler(const ShellContext& context) {
    const std::string path = MimeAppsPath(context);
    if (path.empty()) return;
    ErrorCode error = kErrSuccess;
    std::optional<std::string> text = FileReadAll(path, &error);
    if (!text) {
        // Only a missing file starts empty; one that cannot be read must not be replaced.
        if (error != kErrFileNotFound && error != kErrPathNotFound) return;
        text.emplace();
    }
    std::string updated =
        KeyFileSet(*text, kDefaultsGroup, kTorrentMimeType, std::string(kDesktopEntryName) + ";");
    updated =
        KeyFileSet(updated, kDefaultsGroup, kMagnetMimeType, std::string(kDesktopEntryName) + ";");
    if (updated == *text) return;
    if (CreateDirectories(XdgConfigHome(context.env), 0700) != kErrSuccess) return;
    (void)FileWriteAll(WriteTarget(path), updated);
}

}  // namespace

bool LauncherInstall(const ShellContext& context) {
    const std::string dir = ApplicationsDir(context);
    if (dir.empty() || context.exe_path.empty()) return false;
    const std::string path = dir + "/" + kDesktopEntryName;
    // An entry that starts this program already (the installer's, or one the user edited)
    // has its icon and the user's choices: it stays as it is.
    if (DesktopEntryFileStartsProgram(path, context.exe_path, context.search_path)) return true;
    const std::string text = DesktopEntryText(DesktopEntryKind::kLauncher, context.exe_path);
    if (!DesktopEntryWrite(path, text, 0644)) return false;
    // Desktops that read the MIME cache learn of the new handler now; without the tool they
    // rescan the folder themselves.
    (void)ProcessRun({"update-desktop-database", "-q", dir}, kCacheRefreshTimeoutMs);
    return true;
}

bool AssocIsSet(const ShellContext& context) {
    const std::string mime_apps_path = MimeAppsPath(context);
    const std::string dir = ApplicationsDir(context);
    if (mime_apps_path.empty() || dir.empty() || context.exe_path.empty()) return false;

    std::optional<std::string> mime_apps = FileReadAll(mime_apps_path);
    if (!mime_apps) return false;
    std::optional<std::string> defaults = KeyFileGet(*mime_apps, kDefaultsGroup, kTorrentMimeType);
    if (!defaults || FirstListItem(*defaults) != kDesktopEntryName) return false;

    return DesktopEntryFileStartsProgram(dir + "/" + kDesktopEntryName, context.exe_path,
                                         context.search_path);
}

void AssocSet(const ShellContext& context) {
    if (!LauncherInstall(context)) return;
    SetDefaultHandler(context);
}

void AssocCheckOnStart(const ShellContext& context) {
    if (!g_settings.check_assoc_on_start || AssocIsSet(context)) return;
    Prompt prompt;
    prompt.text =
        "Kavolin is currently not setup as the default application for .torrent files. Do you "
        "want to make Kavolin the default application to start when opening a .torrent "
        "file?\r\n\r\nPress Yes to set Kavolin as the default application.\r\nPress No to never "
        "be asked about this again.";
    prompt.buttons = PromptButtons::kYesNoCancel;
    prompt.icon = PromptIcon::kQuestion;
    prompt.default_answer = PromptAnswer::kCancel;  // nobody to ask: change nothing, ask next time
    switch (AskUser(prompt)) {
        case PromptAnswer::kYes:
            AssocSet(context);
            break;
        case PromptAnswer::kNo:
            g_settings.check_assoc_on_start = 0;
            break;
        default:
            break;
    }
}

}  // namespace kv
