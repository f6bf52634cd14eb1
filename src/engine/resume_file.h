// The resume file: which torrents exist and how far they are.
//
// ResumeSave(final) writes every torrent's entry; final is true only for the save at exit.
// Stopping a Running torrent and moving finished data call it with final = false and ignore
// the result. Until the file's entries are written here, a save writes nothing and reports
// success.
//
// Threads: takes EngineLock itself (re-entrant, so callers holding it may call it).
#pragma once

namespace kv {

struct Engine;

bool ResumeSave(Engine& engine, bool final);

}  // namespace kv
