// The desktop's file dialogs and folder chooser.
//
// Filters come from the string table as description and pattern pairs ("Torrents (*.torrent)",
// "*.torrent", "All files (*.*)", "*.*"), the items of one entry. On Linux "*.*" would only
// match names with a dot, so it is shown as "*", and ";" between patterns becomes a space.
//
// UI thread. Paths are UTF-8 bytes.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// "Torrents (*.torrent);;All files (*)": the Qt form of description and pattern pairs.
QString QtFileFilter(const std::vector<std::string_view>& pairs);
// The text after "*." in the first pattern ("torrent"), or "" when it has none.
std::string DefaultExtension(const std::vector<std::string_view>& pairs);

// An open dialog starting in `folder`; the chosen files as full paths (empty: cancelled).
std::vector<std::string> FileDialogOpen(QWidget* owner, const std::string& title,
                                        const std::vector<std::string_view>& filter,
                                        const std::string& folder, bool multiple);
// A save dialog pre-filled with `path`; the chosen path, nullopt when cancelled.
// confirm_overwrite: the dialog asks before an existing file is chosen (off when the caller
// asks its own question, because the file will not be replaced).
std::optional<std::string> FileDialogSave(QWidget* owner, const std::string& title,
                                          const std::vector<std::string_view>& filter,
                                          const std::string& path, bool confirm_overwrite = true);
// The folder chooser (folders only, a path may be typed), opened at `start`.
std::optional<std::string> FolderChooser(QWidget* owner, const std::string& title,
                                         const std::string& start);

}  // namespace kv
