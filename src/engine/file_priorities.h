// Applying a torrent's file priorities to its piece state.
//
// The storage's file table holds each file's priority (0 = skip); the picker turns them into
// piece keys, the requestable and untouched sets and the skipped counters.
#pragma once

#include <vector>

#include "engine/piece_picker.h"

namespace kv {

struct Engine;
struct Torrent;
class FileStorage;

// The file table as the picker's priority computation reads it.
std::vector<FilePriorityEntry> FilePriorityTable(const FileStorage& storage);

// Recomputes the piece state after file priorities changed. Unless quiet, a multi-file
// torrent syncs its part file and the queue is renumbered (finished-ness may have changed).
void TorrentApplyFilePriorities(Engine& engine, Torrent& t, bool quiet);

}  // namespace kv
