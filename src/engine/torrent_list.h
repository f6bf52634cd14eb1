// The engine's torrent list: adding, removing, finding, and the counts over all torrents.
//
// Removal never waits. TorrentRemove stops the torrent, takes it out of the list at once
// (the others keep their order) and moves it to the removed list, where it starts its stop
// announces. Deleting its data or its .torrent copy needs a storage without pending disk
// requests (the stop itself queues a Close, and writes may still be buffered), so the
// deletion is recorded on the torrent and carried out by RemovedTorrentsStep, which
// EngineTick runs every engine second, as soon as the storage's pending count is 0. The
// torrent is destroyed there once its trackers are done and its storage is idle.
//
// Threads: EngineLock held.
#pragma once

#include <cstdint>
#include <memory>

#include "bencode/metainfo.h"

namespace kv {

struct Engine;
struct Torrent;

// Removal options, combinable.
inline constexpr uint32_t kRemoveDeleteTorrent = 1;  // delete the program's .torrent copy
inline constexpr uint32_t kRemoveDeleteData = 2;     // delete the downloaded data

// Appends the torrent to the list and renumbers the queue. With already_complete (a torrent
// made from local data) every piece is had and DataChecked set; otherwise DataChecked is set
// only when none of its files exists, since there is nothing to check then.
Torrent& TorrentAdd(Engine& engine, std::unique_ptr<Torrent> t, bool already_complete);

void TorrentRemove(Engine& engine, Torrent& t, uint32_t options);

// Every engine second: pending deletions of removed torrents, their stop announces, and
// destroying those that are done.
void RemovedTorrentsStep(Engine& engine);

// The Running torrent with this info hash, or null (incoming handshakes).
Torrent* TorrentFindRunning(Engine& engine, const InfoHash& info_hash);
// The listed torrent with this serial, or null (the front end's EngineEvent look-up).
Torrent* TorrentFindBySerial(Engine& engine, uint64_t serial);

// True when a torrent with the same info hash is listed; the new torrent's tracker URLs are
// then merged into it and the caller destroys the new one.
bool TorrentMergeDuplicate(Engine& engine, const Torrent& new_torrent);

struct TorrentCountsResult {
    uint32_t running_unfinished = 0;
    uint32_t running_finished = 0;
    uint32_t active_unfinished = 0;  // Running or Queued
    uint32_t active_finished = 0;
};
TorrentCountsResult TorrentCounts(const Engine& engine);

}  // namespace kv
