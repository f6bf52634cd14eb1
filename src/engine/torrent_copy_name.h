// The program keeps one copy of every torrent's .torrent file in its settings folder (or the
// folder the user chose for them); these choose that copy's name.
#pragma once

#include <functional>
#include <string>

namespace kv {

// The name for the program's copy of `source` in `folder`: the source's file name, or
// "<name>.N.torrent" with the first N that is not taken. `taken` tells whether a name holds
// something else than this torrent's copy (see TorrentCopyNameTaken).
std::string TorrentCopyName(const std::string& folder, const std::string& source,
                            const std::function<bool(const std::string&)>& taken);

// Whether `candidate` is taken for the copy of the .torrent at `source` whose bytes are
// `bytes`: a file is there that holds another torrent, or it is the source itself (which the
// auto-load folder renames and the add-from-URL dialog deletes). A copy left by an earlier
// add of the same torrent is not taken: it is written again, so a torrent removed and added
// again keeps one copy.
bool TorrentCopyNameTaken(const std::string& candidate, const std::string& source,
                          const std::string& bytes);

}  // namespace kv
