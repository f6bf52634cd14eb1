// Where to save a torrent's data when no default folder applies: the folder chooser for a
// torrent of several files, the save dialog for a single file, both starting at dir_last.
//
// A file chosen in the save dialog that already exists is not replaced: the torrent uses it,
// its data is checked and what matches is kept. The dialog's own "replace it?" question would
// say the opposite, so it is off and the user is asked about what really happens instead; No
// goes back to the dialog.
//
// UI thread. The dialogs are functions so tests can answer them.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/add_torrent.h"

namespace kv {

struct SaveLocationDialogs {
    std::function<std::optional<std::string>(const std::string& title,
                                             const std::vector<std::string_view>& filter,
                                             const std::string& path)>
        save_file;
    std::function<std::optional<std::string>(const std::string& title, const std::string& start)>
        choose_folder;
    // Yes to using the file that is there (the text says what happens to it).
    std::function<bool(const std::string& text)> use_existing;
    std::function<bool(const std::string& path)> exists;
};

// The desktop's dialogs, owned by `owner`.
SaveLocationDialogs DesktopSaveLocationDialogs(QWidget* owner);

// The question asked when the chosen file `name` is already there.
std::string ExistingFileQuestion(const std::string& name);

// Asks; updates dir_last. nullopt when the user cancels.
std::optional<SaveLocationAnswer> AskSaveLocation(const SaveLocationQuestion& question,
                                                  const SaveLocationDialogs& dialogs);

}  // namespace kv
