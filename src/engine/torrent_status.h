// TorrentStatus: what the front ends show of one torrent, copied out of the engine in one go.
//
// Every view of a torrent (the torrent list's rows, kavolin-cli's status lines, the detail
// panes) copies this record under EngineLock and then formats it without the lock, so the
// derived numbers (wanted bytes, rates, time left, share ratio, queue position) are computed
// here once, with one rule each:
//   - rates: the sum of the smoothed averages of the torrent's connections' meters;
//   - eta: the wanted bytes still missing over the down rate, in whole seconds rounded down;
//     kEtaComplete once progress is 1000, kEtaUnknown while nothing comes in;
//   - ratio: Ratio (queue_manager.h), the torrent's size standing in for downloaded while
//     nothing has been downloaded;
//   - queue number: the position in the download queue, from 1; 0 or below for finished
//     torrents.
// What costs a walk over every piece (the distributed copies) is computed only when asked for.
//
// Units: bytes, bytes per second, thousandths (progress, ratio), seconds (eta, next announce),
// 16.16 fixed point (availability).
//
// Threads: TorrentStatusFill needs EngineLock; the record is plain data, owned by whoever
// copied it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/identifiers.h"

namespace kv {

struct Torrent;

inline constexpr uint32_t kEtaUnknown = 0xFFFFFFFF;
inline constexpr uint32_t kEtaComplete = 0xFFFFFFFE;
inline constexpr uint32_t kAvailabilityNotComputed = 0xFFFFFFFF;

// What TorrentStatusFill computes beyond the cheap fields.
inline constexpr uint32_t kStatusWithAvailability = 0x01;  // distributed copies

// The tracker shown for a torrent: its first tier that works, else its first tier.
struct TrackerStatus {
    bool present = false;  // the torrent has a tier
    bool in_flight = false;
    bool failing = false;
    std::string text;  // "working" or the last error message; empty before any answer
    // Seconds to the tier's next announce, for a Running torrent between announces.
    std::optional<uint32_t> next_announce;

    friend bool operator==(const TrackerStatus&, const TrackerStatus&) = default;
};

struct TorrentStatus {
    uint64_t serial = 0;  // names the torrent for commands (looked up again under the lock)
    std::string name;
    InfoHash info_hash{};

    // The inputs of the status text.
    uint8_t state = 0;               // kState* flags
    bool fetching_metadata = false;  // from a magnet link, its metadata not here yet
    bool finished = false;           // every wanted piece is had
    uint16_t progress = 0;           // thousandths; 1000 only when finished
    uint32_t check_progress = 0;     // thousandths of a recheck
    std::string error_text;          // set while the Error flag is

    uint64_t size = 0;        // every file
    uint64_t wanted = 0;      // the files not skipped
    uint64_t completed = 0;   // bytes of verified pieces
    uint64_t downloaded = 0;  // payload bytes received, all time, waste included
    uint64_t uploaded = 0;    // payload bytes sent, all time

    uint32_t down_rate = 0;
    uint32_t up_rate = 0;
    uint32_t eta = kEtaUnknown;
    uint32_t ratio = 0;

    uint8_t below_seeding_goal = 0;  // Running or Queued, and below its seeding goal
    uint8_t bandwidth_priority = 1;  // 0 low, 1 normal, 2 high
    int32_t queue_number = 0;        // positive only for unfinished torrents

    uint32_t connected_seeds = 0;  // established connections to peers with every piece
    uint32_t connected_peers = 0;  // other established connections
    uint32_t total_seeds = 0;      // known: peer records or the largest scrape, whichever is more
    uint32_t total_peers = 0;
    int32_t pending_connections = 0;  // outgoing attempts still in progress

    uint8_t tracker_failed = 0;  // no tier at all, or the first tier fails
    TrackerStatus tracker;

    uint32_t availability = kAvailabilityNotComputed;

    friend bool operator==(const TorrentStatus&, const TorrentStatus&) = default;
};

// Copies the torrent into `status`, overwriting every field (its strings keep their memory,
// so refilling last refresh's records allocates next to nothing). `flags`: kStatus* bits.
// `now`: engine time (EngineNow32). EngineLock held.
void TorrentStatusFill(const Torrent& t, uint32_t flags, uint32_t now, TorrentStatus& status);

// The time left: kEtaComplete at progress 1000, kEtaUnknown at down rate 0, else the bytes
// still wanted over the rate, rounded down and kept below the two marks.
uint32_t TorrentEta(uint32_t progress, uint64_t wanted, uint64_t completed, uint32_t down_rate);

}  // namespace kv
