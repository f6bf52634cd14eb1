// One job for the disk thread.
//
// Hand-off contract:
// - Who submits: the engine, on the network thread or the user-interface thread, always
//   holding EngineLock. It creates the request with DiskThread::CreateRequest (which counts it
//   in the storage's pending requests), fills offset, length, buffer and extras, and passes
//   ownership to DiskThread::Submit. From then on only the disk thread touches the request.
// - Who completes: the disk thread does the work, stores the error and pushes the request onto
//   the completion list. DiskThread::DeliverCompletions, run by the network thread as the first
//   step of every engine tick under EngineLock, calls the completion routine exactly once and
//   then frees the request. So every completion routine runs on the network thread under
//   EngineLock, and a request's storage outlives it (the engine waits for the storage's
//   pending count to drop to 0 before it destroys a torrent or deletes its files).
// - Ordering: a piece's Hash is submitted by the completion of its last Write, so it always
//   sees every earlier write of that piece. Move and Close(-1) flush the queued writes first
//   and run after every read, write and hash of their batch: they are fences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/error_code.h"
#include "storage/piece_hash.h"

namespace kv {

class FileStorage;

enum class DiskRequestKind : uint8_t {
    Read = 0,              // read the range into a new buffer
    Write = 1,             // write the buffer to the range
    Hash = 2,              // feed the range to the SHA-1 context, random-access reads
    Check = 3,             // the same with sequential-scan reads (rechecks)
    Move = 4,              // close all handles and move the data to new_path
    Close = 5,             // close one file's handle (length = index) or all of them
    Allocate = 6,          // create every file at its full size
    SyncPartFile = 7,      // move files into or out of the part file after priority changes
    CreateEmptyFiles = 8,  // create the wanted zero-length files that are missing
};

// Close indexes below zero.
inline constexpr int32_t kCloseAllAfterWrites = -1;  // flushes the write queue first
inline constexpr int32_t kCloseAll = -2;             // periodic flush: no write flush

struct DiskRequest;
using DiskCompletion = void (*)(DiskRequest& request);

struct DiskRequest {
    DiskRequestKind kind = DiskRequestKind::Read;
    DiskRequest* next = nullptr;  // queue and completion list link
    FileStorage* storage = nullptr;
    uint64_t offset = 0;  // stream offset (Read, Write, Hash, Check)
    int32_t length = 0;   // bytes; for Close the file index, -1 or -2
    // Write: the data (set by the submitter; the disk thread frees it once written).
    // Read: empty on submission, filled by the disk thread with `length` bytes.
    std::vector<uint8_t> buffer;
    PieceHashContext hash;  // Hash, Check: the context the range is fed to
    // Hash: when not 0, block_digests also gets the SHA-1 of every span of this many bytes
    // of the range (the last one shorter), so a failed piece can tell its senders apart.
    uint32_t digest_block_size = 0;
    std::vector<Sha1Digest> block_digests;
    std::string new_path;                 // Move: where the data goes
    ErrorCode error = kErrSuccess;        // result, set by the disk thread
    std::string error_text;               // a fuller text for the error, when there is one
    DiskCompletion completion = nullptr;  // may be null: nothing to do on completion
    void* user = nullptr;                 // what the completion works on (torrent, peer)
    uintptr_t extra1 = 0;                 // free for the submitter
    uintptr_t extra2 = 0;
    bool flush_writes = false;  // Write: send the queued writes to disk with this one
};

inline bool IsByteRangeKind(DiskRequestKind kind) {
    return static_cast<uint8_t>(kind) <= static_cast<uint8_t>(DiskRequestKind::Check);
}

}  // namespace kv
