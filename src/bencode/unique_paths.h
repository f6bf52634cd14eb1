// Distinct on-disk paths for the files of a multi-file torrent.
//
// Two entries of a torrent can name the same file ("dup.bin" twice, or "a:b" and "a_b" once
// cleaned), or a file can stand where another needs a folder ("a" and "a/b"). Sharing one file
// cuts data short and fails honest peers' pieces, so later entries are renamed. The renaming
// depends only on the list, so every load of the torrent finds the same files again.
#pragma once

#include <span>
#include <string>

namespace kv {

// `paths` are cleaned relative paths ('/'-joined components, none "", "." or ".."), in
// torrent order. A path that repeats an earlier one, or that an earlier one needs as a
// folder, gets its last component numbered ("dup.1.bin"); one that needs an earlier file as
// its folder gets that folder component numbered instead ("a.1/b"). Byte-wise comparison.
void MakePathsUnique(std::span<std::string> paths);

}  // namespace kv
