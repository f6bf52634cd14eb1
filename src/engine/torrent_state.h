// The commands that move a torrent between its states: start, force start, activate, stop,
// pause, unpause, errors, and the bandwidth priority.
//
// States: see the kState* flags in torrent.h. Stopped (no flag) -> Start -> Queued (the queue
// manager activates it: Running + Queued); Force Start -> Running without Queued (the queue
// leaves it alone); a start without DataChecked rechecks first (Checking, with
// StartAfterCheck for Force Start); Stop clears Running, Checking, StartAfterCheck, Paused
// and Queued; an error stops the torrent and sets Error with its text.
//
// Threads: the user-interface thread (commands) or the network thread (tick, completions),
// EngineLock held.
#pragma once

#include <cstdint>
#include <string>

#include "os/error_code.h"

namespace kv {

struct Engine;
struct Torrent;

inline constexpr const char* kFilesMissingText = "Files missing from job. Please recheck.";

// The user's Start: the queue decides when the torrent runs.
void TorrentStart(Engine& engine, Torrent& t);
// Force Start: runs now and the queue leaves it alone.
void TorrentForceStart(Engine& engine, Torrent& t);
// Becomes Running (used by the queue manager, Force Start and the end of a recheck).
void TorrentActivate(Engine& engine, Torrent& t);
void TorrentStop(Engine& engine, Torrent& t);
void TorrentPause(Engine& engine, Torrent& t);
void TorrentUnpause(Engine& engine, Torrent& t);

// Stops the torrent, stores the text, sets Error and posts EngineEvent kind 2.
void TorrentSetError(Engine& engine, Torrent& t, const std::string& text);
// The same with the code's text, or with `text` when the failure came with a fuller one (a
// disk request's error_text); code 13 (invalid data) also clears DataChecked, so that the
// next start rechecks.
void TorrentSetErrorCode(Engine& engine, Torrent& t, ErrorCode code,
                         const std::string& text = std::string());

// 0 low, 1 normal, 2 high.
void TorrentSetBandwidthPriority(Torrent& t, uint8_t value);

// "Pause all downloads" and "Resume all downloads": every torrent in the list.
void TorrentsPauseAll(Engine& engine);
void TorrentsUnpauseAll(Engine& engine);

}  // namespace kv
