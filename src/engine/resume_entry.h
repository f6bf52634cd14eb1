// One torrent's entry in resume.dat: building it from the torrent and applying it to a
// freshly loaded torrent.
//
// The entry is a dictionary (keys sorted by the builder; the reader does not depend on the
// order). Numbers stored as raw memory images are little-endian: a `blocks` element starts
// with the piece index as 32 bits, a `peers` entry is the address as 32 bits and the port as
// 16 bits, both in host order as values, written least significant byte first.
//
// Everything read here is hostile: a value of the wrong kind or size takes its default, a
// `path` that climbs out of its folder (a ".." component, a NUL byte, a single file named "",
// "." or "..") counts as missing, and only the engine block size is accepted as `blocksize`.
//
// Threads: building reads the torrent with EngineLock held; applying works on a torrent that
// nobody else sees yet, so it needs no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bencode/bvalue.h"

namespace kv {

struct EngineConfig;
struct Torrent;

// `started` values: how the torrent comes back.
inline constexpr int32_t kResumeStopped = 0;
inline constexpr int32_t kResumeForceStart = 1;
inline constexpr int32_t kResumeStart = 2;

// Peer records are written when seen within this many seconds or connected; restored ones
// start this many seconds old, so they are forgotten after half an hour unless refreshed.
inline constexpr uint32_t kResumePeerMaxAge = 2400;
inline constexpr uint32_t kResumePeerRestoredAge = 1800;

// The entry of one torrent. `final` is true only for the save at exit: DataChecked alone then
// makes the data valid; otherwise the data must also be unchanged since the load.
BValue ResumeBuildEntry(const Torrent& t, bool final, uint32_t now);

// Applies an entry to a torrent made from its .torrent copy and not yet added. Returns the
// `started` value to act on once the torrent is listed (kResumeStopped when the entry was
// ignored for a wrong `info` or a missing `path`).
int32_t ResumeApplyEntry(Torrent& t, const BValue& entry, const EngineConfig& config, uint32_t now);

// Whether the torrent was paused when the entry was written (it comes back paused once
// started as saved).
bool ResumeEntryPaused(const BValue& entry);

// A data path that stays where it says: not empty, no NUL byte, no ".." component, and for a
// single file a last component that names a file.
bool ResumeDataPathAllowed(std::string_view path, bool multi_file);

// The key of an entry names the program's copy of a .torrent: a file directly inside one of
// `folders` (the settings directory and the folders that copies are kept or moved to), with
// no NUL byte and no "." or ".." component.
bool ResumeKeyAllowed(std::string_view key, const std::vector<std::string>& folders);

}  // namespace kv
