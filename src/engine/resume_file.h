// The resume file: which torrents exist and how far they are.
//
// resume.dat in the settings directory is one bencoded dictionary: for every torrent, keyed by
// the path of the program's copy of its .torrent, the entry of resume_entry.h. It is the only
// record of the torrents, so it is written whole and crash-safely (a temporary file beside it,
// flushed and renamed over it, then the folder flushed): a crash at any moment leaves the old
// file or the new one.
//
// Saves: the front end's timer every 30th tick and its exit (the final save) through
// ResumeSaveWithRetry; stopping a Running torrent and moving finished data through
// ResumeSaveSoon, ignoring the result. An engine without a resume path (tests) saves nothing
// and succeeds. Every save encodes the file under EngineLock and writes it after the lock is
// let go (resume_writer.h), so the disk's flush never holds up the engine.
//
// Loading, at start-up: a file that is damaged (cut short, or not a dictionary) still gives
// every torrent in front of the damage, and the entry the damage falls in keeps what precedes
// the damage inside it; the damaged original is kept as resume.dat.bad, since the next save
// replaces it; the damage is logged and told through AskUser (a warning with OK) at every
// such start. An entry whose key is not a copy in one of the torrent folders is dropped
// without touching its file.
//
// Threads: ResumeSave takes EngineLock itself to encode the file and writes it once the lock
// is let go (re-entrant, so callers holding it may call it, but they then hold the lock
// through the write). ResumeSaveSoon and ResumeSnapshotTake need EngineLock held.
// ResumeSaveWithRetry and ResumeLoad run on the front end's thread and must not be called
// with EngineLock held (they may ask the user).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bencode/bvalue.h"
#include "engine/resume_writer.h"

namespace kv {

struct Engine;

inline constexpr char kResumeFileName[] = "resume.dat";

// "resume.dat" in the settings directory (whose text ends in '/', or is empty).
std::string ResumeFilePath(const std::string& settings_dir);

// The whole file's dictionary, every listed torrent in list order.
BValue ResumeBuild(const Engine& engine, bool final, uint32_t now);

// The whole file encoded and numbered, for the engine's resume path. EngineLock held.
ResumeSnapshot ResumeSnapshotTake(Engine& engine, bool final);

// Writes the file; true when every byte landed (or a newer save's did). final is true only
// for the save at exit.
bool ResumeSave(Engine& engine, bool final);

// Why the last write of the resume file failed ("Unable to save the resume file <path>:
// <reason>"), or empty once one succeeded: for a front end that shows no log. A failure is
// never silent: the first of a run of them is logged. Any thread.
std::string ResumeSaveError(const Engine& engine);

// A save for an operation that holds EngineLock: the file is encoded now and written by the
// resume writer's thread (at the end of a ResumeSaveBatch, when one lives). EngineLock held.
void ResumeSaveSoon(Engine& engine);

// Gathers the saves that ResumeSave and ResumeSaveSoon are asked for while it lives (the
// final one excepted) into one, made by ResumeSave when the outermost batch ends: a command on
// a thousand selected torrents writes the file once instead of once per torrent. Nests. Made
// before the caller takes EngineLock, its save is written after the caller let go of it.
class ResumeSaveBatch {
  public:
    explicit ResumeSaveBatch(Engine& engine);
    ResumeSaveBatch(const ResumeSaveBatch&) = delete;
    ResumeSaveBatch& operator=(const ResumeSaveBatch&) = delete;
    ~ResumeSaveBatch();

  private:
    Engine& engine_;
};

// ResumeSave until it succeeds or the user gives up ("Unable to save the resume file...",
// Retry/Cancel). A call while another one runs does nothing and returns false.
bool ResumeSaveWithRetry(Engine& engine, bool final);

enum class ResumeFileState {
    kMissing,  // no file, or it could not be read
    kLoaded,   // the whole file decoded as a dictionary
    kDamaged,  // damaged: what precedes the damage loaded, the original kept as .bad
};

struct ResumeLoadResult {
    ResumeFileState state = ResumeFileState::kMissing;
    uint32_t torrents = 0;  // torrents added
};

// Re-creates the saved torrents from engine.resume_path, in file order. `torrent_folders`
// are the folders a key may name a copy in (the settings directory, the folder for .torrent
// copies and the one finished torrents' copies move to).
ResumeLoadResult ResumeLoad(Engine& engine, const std::vector<std::string>& torrent_folders);

}  // namespace kv
