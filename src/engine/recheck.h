// Rechecking a torrent's data against the piece digests.
//
// One torrent at a time issues Check reads (it holds the engine's recheck: check_active on
// the torrent, recheck_running on the engine); other torrents in Checking wait in list
// order. The holder keeps at most 32 reads in flight. Each read's completion (CheckDone)
// marks the piece had or missing, issues more reads, and after the last one closes the
// files, applies the file priorities and either activates the torrent (StartAfterCheck) or
// leaves it stopped with DataChecked; then the next Checking torrent takes over.
//
// The first reads wait for the storage's earlier requests (writes of a torrent just
// stopped, its Close): a check must see the data as those requests leave it. Nothing blocks
// for that: the holder simply issues nothing until the storage's pending count is 0, and
// CheckDeferredStep, run by EngineTick after the completions of every pass, starts it then.
// A torrent stopped while reads are in flight hands the recheck over only when the last of
// them has returned; one stopped before its first read hands it over at once.
//
// Threads: EngineLock held; completions on the network thread.
#pragma once

#include <cstdint>

#include "storage/disk_request.h"

namespace kv {

struct Engine;
struct Torrent;

// Begins a recheck unless the torrent is Running or Checking: partial pieces are dropped,
// the state becomes Checking (keeping StartAfterCheck and Queued) and, when no other
// torrent holds the recheck, this one takes it.
void TorrentRecheck(Engine& engine, Torrent& t);

// Queues further Check reads of the holder.
void CheckIssue(Engine& engine, Torrent& t);
// Completion of one Check read.
void CheckDone(DiskRequest& request);
// Hands the recheck to the first torrent in list order that is Checking, or clears the
// engine's mark when there is none.
void CheckNextTorrent(Engine& engine);
// The holder lets go of the recheck (it was stopped with no read in flight) and hands over.
void CheckRelease(Engine& engine, Torrent& t);
// Every pass after the completions: a holder whose storage has drained starts reading.
void CheckDeferredStep(Engine& engine);

// Per mille of the recheck done, for the torrent list.
uint32_t CheckProgress(const Torrent& t);

}  // namespace kv
