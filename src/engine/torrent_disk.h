// Disk requests made on behalf of a torrent.
//
// Every request a torrent submits carries the torrent (user) and the engine (extra2), so its
// completion routine, which DiskThread::DeliverCompletions runs on the network thread with
// EngineLock held, finds both. extra1 stays free for the request's own data (a piece
// index). The torrent outlives the request: a torrent is destroyed only once its storage has
// no pending request.
#pragma once

#include <memory>

#include "storage/disk_request.h"

namespace kv {

struct Engine;
struct Torrent;

std::unique_ptr<DiskRequest> TorrentDiskRequest(Engine& engine, Torrent& t, DiskRequestKind kind,
                                                DiskCompletion completion);

inline Torrent& RequestTorrent(const DiskRequest& request) {
    return *static_cast<Torrent*>(request.user);
}
inline Engine& RequestEngine(const DiskRequest& request) {
    return *reinterpret_cast<Engine*>(request.extra2);
}

// Close(-1) for every file of the torrent: the queued writes go out first.
void TorrentCloseFiles(Engine& engine, Torrent& t);

// Allocate every file at its full size; a failure stops the torrent with the error.
void TorrentAllocate(Engine& engine, Torrent& t);

// Move files into or out of the part file; a failure stops the torrent with the error.
void TorrentSyncPartFile(Engine& engine, Torrent& t);

// Create the wanted zero-length files that are missing, once every wanted piece is had; a
// failure stops the torrent with the error.
void TorrentCreateEmptyFiles(Engine& engine, Torrent& t);

}  // namespace kv
