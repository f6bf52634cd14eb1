// Moving a complete torrent's data and its .torrent copy into the completed directories.
//
// Runs once per torrent: the per-torrent tick sets the completion-handled job flag before
// calling MoveFinished, and the flag is saved with the torrent, so a failed move is not
// retried. The data moves through a Move request of the disk thread (a fence after every
// earlier request of the storage), which adopts the new location itself on success; a
// failure is only logged. Nothing at a target is ever replaced, and only the torrent's own
// files move: a download folder that held its data stays where it is, with the user's files.
//
// Threads: network thread, EngineLock held.
#pragma once

#include <string_view>

namespace kv {

struct Engine;
struct Torrent;

void MoveFinished(Engine& engine, Torrent& t);

// The only-move-from rule: `base` lies in `only_from` when only_from has at least 3
// characters, base begins with it (without regard to case), and the match ends at a '/' or
// at the end of base.
bool MoveAllowedFrom(std::string_view base, std::string_view only_from);

}  // namespace kv
