// ResumeWriter: puts snapshots of the resume file on disk outside EngineLock, newest last.
//
// A save has two steps. Under EngineLock the whole file is encoded into bytes and numbered
// (a ResumeSnapshot, resume_file.h); the lock is let go, and only then are the bytes written,
// flushed and renamed over the file, so nothing that needs the lock (the network thread, the
// window's refresh) waits for the disk. Once the lock is let go, two saves may reach the disk
// in either order: the writer's own mutex lets one write at a time, and a snapshot older than
// the one already written is dropped, so an older state never replaces a newer one.
//
// Saves asked for by engine operations that run under EngineLock (a stop, the move of
// finished data) cannot write on their own thread without holding the lock through the
// write; they are posted to the writer's thread (started on the first post), which writes the
// newest snapshot it was given. The front ends' saves write on their own thread (Write) and
// learn whether the bytes landed.
//
// Threads: NextNumber with EngineLock held (numbers follow the order of the states they
// show). Write, Post and Flush from any thread; Write holds EngineLock through the write only
// when its caller does. The writer's thread never takes EngineLock, so the destructor may run
// under it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kv {

struct ResumeSnapshot {
    uint64_t number = 0;  // order of taking, from 1
    std::string path;
    std::string bytes;
};

class ResumeWriter {
  public:
    ResumeWriter() = default;
    ResumeWriter(const ResumeWriter&) = delete;
    ResumeWriter& operator=(const ResumeWriter&) = delete;
    // Writes what is still posted, then ends the thread.
    ~ResumeWriter();

    // The number of the next snapshot. EngineLock held.
    uint64_t NextNumber() { return ++taken_; }

    // Writes on the calling thread. True when these bytes, or a newer snapshot's, are on disk.
    bool Write(const ResumeSnapshot& snapshot);

    // Hands the snapshot to the writer's thread and returns at once; one still waiting there
    // is replaced, being older.
    void Post(ResumeSnapshot snapshot);

    // Returns once every posted snapshot is written or dropped.
    void Flush();

    // Why the last write failed, or empty once one succeeded. The first failure of a run of
    // them (or one for another reason) is logged as it happens.
    std::string error() const;

    // Called on the writing thread, with the writer's mutex held, just before the bytes of a
    // snapshot that will be written go to disk (tests watch the order and the lock).
    std::function<void(const ResumeSnapshot&)> before_write;

  private:
    void Run();

    uint64_t taken_ = 0;  // under EngineLock

    std::mutex write_mutex_;  // one write at a time
    uint64_t written_ = 0;    // the newest snapshot on disk; under write_mutex_

    mutable std::mutex error_mutex_;
    std::string error_;  // under error_mutex_

    std::mutex queue_mutex_;  // guards what follows
    std::condition_variable queue_changed_;
    std::optional<ResumeSnapshot> posted_;
    bool writing_ = false;  // the thread holds a snapshot it took from posted_
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kv
