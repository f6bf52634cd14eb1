// Making a new torrent: the piece size, the tracker check, hashing every piece through the
// disk thread, and the metainfo that is written.
//
// A TorrentCreation hashes one source (see creation_source.h) with at most 64 piece reads
// outstanding, so the disk thread always has work while memory stays bounded.
//
// Threads and hand-offs:
// - Start() is called by the front end holding EngineLock, before any other request of the
//   job exists; it queues the first piece.
// - The completions run where the disk thread's completions are delivered (the network
//   thread under EngineLock in the running program, or whoever pumps a disk thread of its
//   own). Each stores its digest and queues further pieces until 64 are outstanding or every
//   piece is queued. Once nothing is outstanding, a Close of every handle goes out; its
//   completion sets done().
// - Cancel(), done(), cancel_code(), Percent() and bytes_hashed() may be called from any
//   thread: the counters are single atomic words. The job must outlive done().
// - digests() is read once done() is true and cancel_code() is 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bencode/bvalue.h"
#include "engine/creation_source.h"
#include "storage/file_storage.h"

namespace kv {

class DiskThread;
struct DiskRequest;

// Piece reads a creation keeps outstanding.
inline constexpr uint32_t kCreationMaxOutstanding = 64;

// Piece size choices: 0 is "(default)", 1-8 are 32 KiB to 4 MiB.
inline constexpr uint32_t kCreationPieceChoices = 8;
uint32_t CreationPieceSize(uint32_t choice, uint64_t total_size);

// "" when the tracker URL is usable, else the text to show. Only plain "http://" URLs are
// taken (the prefix is compared exactly).
std::string CheckCreationTracker(const std::string& url);
inline constexpr const char* kCreationTrackerText = "Please enter a valid tracker URL.";

// Cancel codes: 0 none, these two from the user, any other value a disk error.
inline constexpr int32_t kCreationCancelled = -1;     // the Cancel button, or Ctrl-C
inline constexpr int32_t kCreationWindowClosed = -2;  // the window was closed
inline constexpr const char* kCreationHashErrorText = "There was an error computing the hash.";
inline constexpr const char* kCreationSaveErrorFormat = "Unable to save to '%s'.";

class TorrentCreation {
  public:
    // `source` must be a kOk listing with at least one byte.
    TorrentCreation(const CreationSource& source, uint32_t piece_size);
    TorrentCreation(const TorrentCreation&) = delete;
    TorrentCreation& operator=(const TorrentCreation&) = delete;

    // EngineLock held.
    void Start(DiskThread& disk);
    // Any thread: the first code set stays.
    void Cancel(int32_t code);

    bool done() const { return done_.load(std::memory_order_acquire); }
    int32_t cancel_code() const { return cancel_.load(std::memory_order_acquire); }
    // Pieces queued and no longer outstanding, in percent of all pieces.
    uint32_t Percent() const;
    uint64_t bytes_hashed() const { return bytes_hashed_.load(std::memory_order_relaxed); }

    const FileStorage& storage() const { return *storage_; }
    uint32_t piece_size() const { return piece_size_; }
    uint32_t piece_count() const { return piece_count_; }
    uint64_t total_size() const { return storage_->total_size(); }
    // 20 bytes per piece, in piece order.
    const std::string& digests() const { return digests_; }

  private:
    static void HashDone(DiskRequest& request);
    static void CloseDone(DiskRequest& request);
    void QueueMore();
    void Finish();

    std::unique_ptr<FileStorage> storage_;
    DiskThread* disk_ = nullptr;
    uint32_t piece_size_ = 0;
    uint32_t piece_count_ = 0;
    std::string digests_;
    std::atomic<uint32_t> queued_{0};  // the next piece to queue
    std::atomic<uint32_t> outstanding_{0};
    std::atomic<uint64_t> bytes_hashed_{0};
    std::atomic<int32_t> cancel_{0};
    std::atomic<bool> done_{false};
};

// What the metainfo says besides the pieces.
struct CreationMetainfoInput {
    std::vector<std::string> trackers;  // the first is "announce"; more make "announce-list"
    std::string comment;                // written only when not empty
    bool private_torrent = false;
    int64_t creation_date = 0;  // seconds since 1970
};

// The metainfo of a finished creation, keys in sorted order.
BValue BuildCreatedMetainfo(const TorrentCreation& creation, const CreationMetainfoInput& input);

// Writes the metainfo to `path` so that a crash or a full disk never leaves a cut file under
// that name. "" when written, else the text to show.
std::string SaveCreatedTorrent(const BValue& metainfo, const std::string& path);

}  // namespace kv
