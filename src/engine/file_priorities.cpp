/*
 * Snapshots each file's offset, size and priority into a table and lets the picker recompute piece
 * state from it. It then carries out the follow-ups the picker reports: a part-file sync and a
 * queue renumber.
 */
#include "engine/file_priorities.h"

#include "engine/engine.h"
#include "engine/queue_order.h"
#include "engine/torrent_disk.h"

namespace kv {

std::vector<FilePriorityEntry> FilePriorityTable(const FileStorage& storage) {
    std::vector<FilePriorityEntry> table;
    table.reserve(storage.files().size());
    for (const TorrentFile& file : storage.files()) {
        table.push_back({file.offset, file.size, file.priority.load(std::memory_order_relaxed)});
    }
    return table;
}

void TorrentApplyFilePriorities(Engine& engine, Torrent& t, bool quiet) {
    const PriorityFollowUp follow_up =
        t.picker.ApplyFilePriorities(FilePriorityTable(*t.storage), t.storage->multi_file(), quiet);
    if (follow_up.sync_part_file) TorrentSyncPartFile(engine, t);
    if (follow_up.renumber_queue) QueueRenumber(engine);
}

}  // namespace kv
