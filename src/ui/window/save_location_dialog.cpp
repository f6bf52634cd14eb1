/*
 * Asks where a torrent's data goes: a folder when it has several files, a file name otherwise.
 * AskSaveLocation works only through the four functions of SaveLocationDialogs, and
 * DesktopSaveLocationDialogs supplies the desktop ones. A declined existing file reopens the file
 * dialog, and g_settings.dir_last follows each accepted choice.
 */
#include "ui/window/save_location_dialog.h"

#include "os/file.h"
#include "platform/string_table.h"
#include "settings/settings.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/message_box.h"
#include "util/paths.h"
#include "util/str_format.h"

namespace kv {
namespace {

constexpr int kStrChooseFolder = 219;
constexpr int kStrChooseFile = 220;
constexpr int kStrExtensionFilter = 222;
constexpr int kStrAllFilesFilter = 223;
// Extensions of this length or longer get the all-files filter only.
constexpr size_t kExtensionLimit = 8;

// Example: a/b/c.bin gives c.bin; a path without a slash comes back whole.
std::string LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SaveLocationDialogs DesktopSaveLocationDialogs(QWidget* owner) {
    SaveLocationDialogs dialogs;
    dialogs.save_file = [owner](const std::string& title,
                                const std::vector<std::string_view>& filter,
                                const std::string& path) {
        // The dialog's own overwrite prompt is off because AskSaveLocation asks about an existing
        // file itself and offers to use it.
        return FileDialogSave(owner, title, filter, path, /*confirm_overwrite=*/false);
    };
    dialogs.choose_folder = [owner](const std::string& title, const std::string& start) {
        return FolderChooser(owner, title, start);
    };
    dialogs.use_existing = [](const std::string& text) {
        return StdMessageBox(PromptButtons::kYesNo, PromptIcon::kQuestion, text) ==
               PromptAnswer::kYes;
    };
    dialogs.exists = [](const std::string& path) { return PathExists(path); };
    return dialogs;
}

std::string ExistingFileQuestion(const std::string& name) {
    return StrFormatDup(
        "%s already exists.\r\n\r\nKavolin will use it: the file is checked against the torrent, "
        "the parts that match are kept and the rest is downloaded into it.\r\n\r\nUse this file?",
        name.c_str());
}

std::optional<SaveLocationAnswer> AskSaveLocation(const SaveLocationQuestion& question,
                                                  const SaveLocationDialogs& dialogs) {
    const char* name = question.name.c_str();
    if (question.multi_file) {
        const std::optional<std::string> folder =
            dialogs.choose_folder(StrFormatDup(Str(kStrChooseFolder), name), g_settings.dir_last);
        // A cancel returns nothing and leaves dir_last as it was.
        if (!folder) return std::nullopt;
        g_settings.dir_last = *folder;
        // The second field is false for a folder and true for a file.
        return SaveLocationAnswer{*folder, false};
    }
    std::vector<std::string_view> filter;
    std::string extension_filter;
    const size_t dot = question.name.find_last_of('.');
    // A trailing dot or an extension of 8 or more characters gets the all-files filter. Example:
    // movie.mkv has its dot at 5 and size 9, so the 3 characters of mkv pass; a.tar.gz gives gz.
    if (dot != std::string::npos && dot + 1 < question.name.size() &&
        question.name.size() - dot - 1 < kExtensionLimit) {
        const std::string extension = question.name.substr(dot + 1);
        extension_filter =
            StrFormatDup(Str(kStrExtensionFilter), extension.c_str(), extension.c_str());
        // The formatted text is split at each ':' into filter items; the views point into
        // extension_filter, which lives until the function returns.
        std::string_view rest = extension_filter;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            filter.push_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    } else {
        filter = StrItems(kStrAllFilesFilter);
    }
    const std::string title = StrFormatDup(Str(kStrChooseFile), name);
    // The dialog starts in the last folder with the torrent's name filled in.
    std::string start = PathJoin(g_settings.dir_last, question.name);
    for (;;) {
        const std::optional<std::string> path = dialogs.save_file(title, filter, start);
        if (!path) return std::nullopt;
        // Only the path's last component appears in the question.
        if (dialogs.exists(*path) &&
            !dialogs.use_existing(ExistingFileQuestion(LastComponent(*path)))) {
            start = *path;  // back to the dialog, where the user left it
            continue;
        }
        const size_t slash = path->find_last_of('/');
        // The folder is everything before the last slash; a path with no slash keeps the old
        // dir_last.
        if (slash != std::string::npos) g_settings.dir_last = path->substr(0, slash);
        return SaveLocationAnswer{*path, true};
    }
}

}  // namespace kv
