// Torrent: one download-and-seed job built from one .torrent file.
//
// Design note.
// - A Torrent is a record. Its behaviour lives in the files of its concepts: torrent_state
//   (start, stop, pause, errors), torrent_list (add, remove, find), recheck and verification
//   (piece checking), move_finished, queue_order, engine_tick (the periodic step).
// - Threads and lock: every field is read and written with EngineLock held, on the network
//   thread (the engine tick and disk completions) or on the user-interface thread (commands).
//   The exception is `serial`, fixed at creation and never changed. The storage's own
//   cross-thread fields (pending requests, file priorities) are atomics of FileStorage.
// - Ownership: the engine's torrent list (or its removed list) owns the torrent; the torrent
//   owns its metainfo, storage, piece state (the picker), peer records, tracker tiers and
//   texts. Peer connections belong to the network layer and only register here. Disk
//   requests point at the torrent and its storage, so a torrent is destroyed only once its
//   storage has no pending request.
// - Piece state (have, requestable, untouched, ranks, partial pieces, pieces had, completed
//   bytes, skipped pieces and bytes, end-game, interest dirty) is owned by `picker`.
// - Units: bytes; engine time in whole UTC seconds, stored in 32 bits (good until 2106);
//   ratios in thousandths; progress in thousandths.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bencode/metainfo.h"
#include "engine/metadata_fetch.h"
#include "engine/peer_record.h"
#include "engine/piece_picker.h"
#include "engine/tracker_tier.h"
#include "net/rate_limiter.h"
#include "storage/file_storage.h"
#include "util/random.h"

namespace kv {

struct EngineConfig;
class PeerConnection;

// State flags (the state byte).
inline constexpr uint8_t kStateRunning = 0x01;          // active: peers, announces, transfers
inline constexpr uint8_t kStateChecking = 0x02;         // a recheck is in progress
inline constexpr uint8_t kStateStartAfterCheck = 0x04;  // become Running when the check ends
inline constexpr uint8_t kStateDataChecked = 0x08;      // have matches the data on disk
inline constexpr uint8_t kStateError = 0x10;            // stopped by an error (see error_text)
inline constexpr uint8_t kStatePaused = 0x20;           // Running but choking all, not dialling
inline constexpr uint8_t kStateQueued = 0x40;           // the queue manager decides when it runs

// Job flags (the second flag byte). End-game (0x02) is kept by the picker.
inline constexpr uint8_t kJobCompletionHandled = 0x01;  // the finished-data move has started
inline constexpr uint8_t kJobEndGame = 0x02;
inline constexpr uint8_t kJobDataUnchanged = 0x04;     // no block written since the resume load
inline constexpr uint8_t kJobBelowSeedingGoal = 0x08;  // keeps seeding
inline constexpr uint8_t kJobSuperSeeding = 0x10;

// Tracker mode bits: which events the trackers have acknowledged.
inline constexpr uint8_t kTrackerStartedReported = 0x01;
inline constexpr uint8_t kTrackerCompletedReported = 0x02;

// The engine block size, the request unit of a new torrent.
inline constexpr uint32_t kEngineBlockSize = kBlockSize;

// Connected and connecting peers; each connection knows its index here.
using PeerList = std::vector<PeerConnection*>;

struct Torrent {
    Torrent() = default;
    Torrent(const Torrent&) = delete;
    Torrent& operator=(const Torrent&) = delete;

    uint32_t piece_length = 0;
    uint32_t piece_count = 0;
    uint32_t block_size = kEngineBlockSize;
    std::string_view piece_digests;  // 20 bytes per piece, inside the metainfo
    PiecePicker picker{RandomNext};
    std::unique_ptr<FileStorage> storage;

    uint8_t choke_counter = 0;       // seconds since the last choke round
    uint8_t optimistic_counter = 0;  // seconds since the last optimistic rotation
    uint8_t checks_in_flight = 0;    // Check reads of a recheck, at most kMaxChecksInFlight
    uint8_t state = 0;               // kState* flags
    uint8_t upload_slots = 0;        // regular plus extra slots in use
    uint8_t extra_slots = 0;
    uint8_t job_flags = 0;           // kJob* flags
    uint8_t tracker_mode = 0;        // kTracker*Reported bits
    uint8_t bandwidth_priority = 1;  // 0 low, 1 normal, 2 high
    uint32_t queue_key = 0;          // computed by the queue manager
    int32_t queue_order = -1;        // 8, 10, 12, ... for unfinished torrents, -1 finished

    std::vector<std::unique_ptr<PeerRecord>> peer_records;
    PeerList peers;
    std::vector<TierHandle> tiers;
    uint32_t current_tier = 0;

    uint64_t uploaded = 0;    // payload bytes sent, all time
    uint64_t downloaded = 0;  // payload bytes received, all time
    uint64_t downloaded_at_start = 0;
    uint64_t uploaded_at_start = 0;

    std::unique_ptr<Metainfo> metainfo;
    uint64_t wasted_bytes = 0;  // sizes of pieces that failed their hash check
    uint32_t start_time = 0;    // engine time when it last became Running
    int32_t hash_fails = 0;
    uint32_t creation_date = 0;
    uint32_t check_position = 0;  // next piece a recheck reads
    std::string torrent_path;     // the program's copy of the .torrent
    std::string error_text;
    int32_t connects_opened = 0;
    uint32_t slow_since = 0;  // engine time first seen slow, 0 = not slow
    InfoHash info_hash{};
    uint32_t runtime = 0;    // seconds Running
    uint32_t seed_time = 0;  // seconds Running with every piece
    // Its own upload and download limits (bytes per second, 0 = none), linked into the
    // bandwidth code's list while the torrent is listed; the destructor unlinks it.
    RateLimiter rate_limiter;
    std::optional<std::string_view> comment;  // inside the metainfo
    uint32_t wanted_seed_time = 0;            // seconds
    uint32_t wanted_ratio = 0;                // per mille
    uint32_t slot_override = 0;               // regular upload slots, 0 = the global value

    // --- Engine bookkeeping beyond the job's own fields ---
    // Names the torrent in EngineEvents; unique for the life of the process.
    uint64_t serial = 0;
    // This torrent holds the engine's recheck: it issues Check reads (or waits for its
    // storage's earlier requests to drain before it starts them).
    bool check_active = false;
    // Taken out of the torrent list; waits in the removed list for its disk requests and
    // stop announces. Completions then only finish their own bookkeeping.
    bool removed = false;
    // Another torrent of the list has the same name (kept by TorrentAdd and TorrentRemove).
    bool name_shared = false;
    // Removal options still to carry out once the storage has no pending request.
    bool delete_data_pending = false;
    bool delete_torrent_pending = false;

    // --- A torrent added from a magnet link, until its metadata arrives (magnet_torrent.h) ---
    // Set while the info dictionary is being fetched: the torrent announces and talks to
    // peers, but has no pieces, files or storage location yet; its metainfo only names it.
    std::unique_ptr<MetadataFetch> metadata_fetch;
    // Where its data goes and where its .torrent copy is written once the metadata is here.
    std::string magnet_save_folder;
    std::string magnet_copy_folder;
};

// False while a torrent from a magnet link waits for its metadata.
inline bool TorrentHasMetadata(const Torrent& t) {
    return t.metadata_fetch == nullptr;
}

// Total bytes of the torrent's data.
inline uint64_t TorrentTotalSize(const Torrent& t) {
    return t.picker.geometry().total_size;
}

// Bytes of the files not skipped: the pieces that hold only skipped data do not count.
inline uint64_t TorrentWantedBytes(const Torrent& t) {
    const uint64_t total = TorrentTotalSize(t);
    const uint64_t skipped = t.picker.skipped_bytes();
    return total > skipped ? total - skipped : 0;
}

// Every wanted piece had / every piece had. Never while the pieces are not known yet.
inline bool TorrentIsFinished(const Torrent& t) {
    return TorrentHasMetadata(t) && t.picker.IsFinished();
}
inline bool TorrentIsComplete(const Torrent& t) {
    return TorrentHasMetadata(t) && t.picker.IsComplete();
}

// The digest of a piece from the metainfo.
inline std::string_view PieceDigest(const Torrent& t, uint32_t piece) {
    return t.piece_digests.substr(size_t{piece} * kSha1Size, kSha1Size);
}

// The name shown in the list and used in log lines.
inline const std::string& TorrentName(const Torrent& t) {
    return t.metainfo->name;
}

// The first 8 hex digits of the info hash: what tells twin names apart wherever they show.
std::string InfoHashPrefix(const InfoHash& hash);

// The name for a log line: with the start of the info hash (" #1a2b3c4d") when another torrent
// has the same name, so the two can be told apart.
std::string TorrentLogName(const Torrent& t);

// A fresh job for the metainfo: counters 0, lists empty, block size 16384, bandwidth
// priority 1, queue order -1, job flags "data unchanged" and "below seeding goal", the
// seeding goals from the configuration, a new storage (no location yet) and the piece state
// with every piece wanted and default file priorities. The torrent path is the metainfo's.
void TorrentInit(Torrent& t, std::unique_ptr<Metainfo> metainfo, const EngineConfig& config);
// The part of TorrentInit that follows from the metainfo alone: storage, piece geometry and
// state, digests, texts and the torrent path (not the trackers).
void TorrentSetMetainfo(Torrent& t, std::unique_ptr<Metainfo> metainfo);
std::unique_ptr<Torrent> TorrentCreate(std::unique_ptr<Metainfo> metainfo,
                                       const EngineConfig& config);

// Progress in thousandths: 1000 only when every wanted piece is verified.
uint32_t TorrentProgress(const Torrent& t);

struct TorrentPeerCountsResult {
    uint32_t connected_seeds = 0;
    uint32_t connected_others = 0;
    uint32_t record_seeds = 0;  // peer records known to be seeds
    uint32_t record_others = 0;
    uint32_t scraped_complete = 0;    // largest "complete" of any tier
    uint32_t scraped_incomplete = 0;  // largest "incomplete" of any tier
};
TorrentPeerCountsResult TorrentPeerCounts(const Torrent& t);

}  // namespace kv
