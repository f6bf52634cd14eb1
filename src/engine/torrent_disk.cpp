/*
 * Builds disk requests on behalf of a torrent and submits the allocate, part-file sync and
 * empty-file jobs. TorrentDiskRequest tags each request with its torrent and engine. The three
 * submitters share StopOnFailure as their completion, which puts the torrent in Error only when
 * the request failed, passing the request's own error text along.
 */
#include "engine/torrent_disk.h"

#include "engine/engine.h"
#include "engine/torrent_state.h"

namespace kv {
namespace {

// Allocate, SyncPartFile and CreateEmptyFiles share their completion: only a failure matters.
void StopOnFailure(DiskRequest& request) {
    if (request.error != kErrSuccess) {
        TorrentSetErrorCode(RequestEngine(request), RequestTorrent(request), request.error,
                            request.error_text);
    }
}

}  // namespace

std::unique_ptr<DiskRequest> TorrentDiskRequest(Engine& engine, Torrent& t, DiskRequestKind kind,
                                                DiskCompletion completion) {
    auto request = engine.disk.CreateRequest(kind, *t.storage, completion, &t);
    // The engine pointer is stored in extra2 as an integer and RequestEngine casts it back, which
    // leaves extra1 free.
    request->extra2 = reinterpret_cast<uintptr_t>(&engine);
    return request;
}

void TorrentCloseFiles(Engine& engine, Torrent& t) {
    engine.disk.CloseFiles(*t.storage, kCloseAllAfterWrites);
}

void TorrentAllocate(Engine& engine, Torrent& t) {
    engine.disk.Submit(TorrentDiskRequest(engine, t, DiskRequestKind::Allocate, StopOnFailure));
}

void TorrentSyncPartFile(Engine& engine, Torrent& t) {
    engine.disk.Submit(TorrentDiskRequest(engine, t, DiskRequestKind::SyncPartFile, StopOnFailure));
}

void TorrentCreateEmptyFiles(Engine& engine, Torrent& t) {
    engine.disk.Submit(
        TorrentDiskRequest(engine, t, DiskRequestKind::CreateEmptyFiles, StopOnFailure));
}

}  // namespace kv
