// The TorrentCommands (20-36) that the torrent list, its context menu and the toolbar run on
// the selected torrents, and which of them the context menu offers for a selection.
//
// A command names its torrents by serial. Each serial is looked up again under EngineLock,
// held for the whole loop, so a torrent removed since the rows were copied is simply passed
// over. Properties (32) and Open Containing Folder (36) need the window: the view opens the
// dialog, and opens the folders this file collects.
//
// Threads: the user-interface thread; TorrentCommandRun takes EngineLock itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv {

struct Engine;
struct TorrentListRow;

enum TorrentCommand : int {
    kCommandStop = 20,
    kCommandRecheck = 21,
    kCommandStart = 22,
    kCommandRemove = 23,
    kCommandRemoveTorrent = 24,         // and delete the .torrent copy
    kCommandRemoveData = 25,            // and delete the downloaded data
    kCommandRemoveTorrentAndData = 26,  // both
    kCommandMoveUp = 27,
    kCommandMoveDown = 28,
    kCommandPriorityLow = 29,
    kCommandPriorityNormal = 30,
    kCommandPriorityHigh = 31,
    kCommandProperties = 32,
    kCommandForceStart = 33,
    kCommandPause = 34,
    kCommandUpdateTracker = 35,
    kCommandOpenFolder = 36,
};

inline constexpr int kFirstTorrentCommand = kCommandStop;
inline constexpr int kLastTorrentCommand = kCommandOpenFolder;

struct TorrentCommandResult {
    // The command changed state or order: the list shows it at once.
    bool refresh = false;
    // Open Containing Folder: the base folders of the torrents that have one.
    std::vector<std::string> folders;
};

// Applies the command to each listed torrent of `serials`, in that order, under EngineLock.
// Properties does nothing here.
TorrentCommandResult TorrentCommandRun(Engine& engine, int command,
                                       std::span<const uint64_t> serials);

// The context menu's state for a selection: which state commands are offered, and the
// bandwidth priority shared by every selected torrent (-1 when they differ). The toolbar's
// buttons read the same state (TorrentCommandEnabled), so both always agree.
struct TorrentMenuState {
    bool stop = false;
    bool recheck = false;
    bool start = false;
    bool pause = false;
    bool force_start = false;
    bool properties = false;
    int common_priority = -1;
    bool any = false;  // something is selected
};
TorrentMenuState TorrentMenuStateFor(std::span<const TorrentListRow* const> selection);

// Whether a TorrentCommand can be chosen in that state: the state commands as the menu
// decides them, Properties for a single torrent, any other command for any selection.
bool TorrentCommandEnabled(const TorrentMenuState& state, int command);

}  // namespace kv
