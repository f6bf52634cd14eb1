// AddTorrentFile: the one road by which a .torrent on disk becomes a Torrent in the engine.
//
// Every source uses it (the command line, a later start's hand-over, the desktop program's
// open dialog and drag and drop, the auto-load folder, the torrent creator). It loads and
// checks the file, merges a duplicate's trackers, decides where the data goes, stores the
// program's copy of the .torrent, and adds and starts the torrent under EngineLock.
//
// Threads: the front end's thread. Only the final insertion (and the duplicate check) takes
// EngineLock; parsing, questions and file writes run without it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kv {

struct Engine;

// Flags of AddTorrentFile.
inline constexpr uint32_t kAddAskSaveLocation = 1;  // ask where to save even with a default
inline constexpr uint32_t kAddAlreadyComplete = 2;  // the data is complete at the save path
inline constexpr uint32_t kAddQuiet = 4;            // failures go to the log, not to boxes

struct AddTorrentResult {
    bool ok = false;         // added, or already loaded (its trackers merged)
    bool duplicate = false;  // it was already loaded
    uint64_t serial = 0;     // the added (or already loaded) torrent
    std::string error;       // why not, as shown to the user
};

// Where to save when no default folder applies (or the caller asked to be asked): the desktop
// program asks with its folder chooser (multi-file torrents) or its save dialog (single-file
// ones). Without a handler the add fails instead. The handler runs on the front end's thread
// without EngineLock and may update dir_last.
struct SaveLocationQuestion {
    bool multi_file = false;
    std::string name;  // the torrent's folder name (multi-file) or its file name
};
struct SaveLocationAnswer {
    std::string path;
    bool exact = false;  // the data's exact path (a save dialog's file), else a folder to put it in
};
using SaveLocationHandler =
    std::function<std::optional<SaveLocationAnswer>(const SaveLocationQuestion&)>;
void SetSaveLocationHandler(SaveLocationHandler handler);

// `save_path`: the exact file or folder of the data (the torrent creator's). Otherwise the
// data goes to dir_active_download when its flag is on; with no folder to use the add fails
// (the desktop program asks first and passes the answer as `save_path`).
// `settings_dir`: where the .torrent copy goes unless dir_torrent_files is set.
AddTorrentResult AddTorrentFile(Engine& engine, const std::string& path, uint32_t flags,
                                const std::optional<std::string>& save_path,
                                const std::string& settings_dir);

// A magnet link: the same road for a torrent whose metadata will come from its peers
// (engine/magnet_torrent.h). AddTorrentFile comes here for a text that starts with "magnet:".
// The data goes into `save_folder`, else dir_active_download when its flag is on, else the
// folder the save-location handler names (asked as for a multi-file torrent). A link whose
// info hash is already listed adds its trackers and peers to that torrent.
AddTorrentResult AddMagnetLink(Engine& engine, const std::string& uri, uint32_t flags,
                               const std::optional<std::string>& save_folder,
                               const std::string& settings_dir);

}  // namespace kv
