// TorrentListRow: the torrent list's copy of one torrent, and building the rows of every
// listed torrent.
//
// The list never reads the engine while it paints, sorts or copies: each refresh copies what
// it shows into a fresh array of rows under EngineLock, held only for the copy, and works on
// that array until the next refresh replaces it whole. A row names its torrent by the
// torrent's serial, never by its address, so a row outliving its torrent cannot reach another
// torrent added later at the same address; commands look the serial up again under the lock.
//
// Units: bytes, bytes per second, thousandths (progress, ratio), seconds (eta), 16.16 fixed
// point (availability).
//
// Threads: TorrentListRowsBuild takes EngineLock itself; TorrentListRowFill and
// TorrentListRowsCopy need it held.
// The rows are the user-interface thread's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct Engine;
struct Torrent;

inline constexpr uint32_t kEtaUnknown = 0xFFFFFFFF;
inline constexpr uint32_t kEtaComplete = 0xFFFFFFFE;
inline constexpr uint32_t kAvailabilityNotComputed = 0xFFFFFFFF;

struct TorrentListRow {
    uint64_t serial = 0;  // the row's identity
    std::string name;
    uint64_t size = 0;
    uint64_t uploaded = 0;
    uint64_t completed = 0;   // bytes of verified pieces
    uint64_t downloaded = 0;  // bytes received, waste included
    uint16_t progress = 0;    // thousandths; 1000 only when complete
    uint8_t state = 0;        // kState* flags
    uint8_t tracker_failed = 0;
    uint8_t below_seeding_goal = 0;  // Running or Queued, and below its seeding goal
    uint8_t bandwidth_priority = 1;  // 0 low, 1 normal, 2 high
    uint32_t connected_seeds = 0;
    uint32_t connected_peers = 0;
    uint32_t total_seeds = 0;
    uint32_t total_peers = 0;
    uint32_t down_rate = 0;
    uint32_t up_rate = 0;
    uint32_t eta = kEtaUnknown;
    uint32_t ratio = 0;
    int status_string = 0;        // UI string number of the status text
    std::string status_override;  // the formatted error or check text, else empty
    uint32_t availability = kAvailabilityNotComputed;
    int32_t queue_number = 0;  // positive only for unfinished torrents
    int32_t pending_connections = 0;

    friend bool operator==(const TorrentListRow&, const TorrentListRow&) = default;
};

// The text of the Status column: the override when there is one, else the status string.
const char* TorrentListStatusText(const TorrentListRow& row);

// The status image of the row (see torrent_list_status.h).
int TorrentListRowIcon(const TorrentListRow& row);

// Copies one torrent. with_availability: compute the distributed copies (only while the
// Avail. column is shown; it walks every piece). EngineLock held.
void TorrentListRowFill(const Torrent& t, bool with_availability, TorrentListRow& row);

// One row per listed torrent, in the engine's list order, into `rows` (resized to fit). The
// rows' earlier contents are overwritten; handing in the array of an earlier refresh reuses
// its memory, so the copy allocates next to nothing while it holds the lock. EngineLock held.
void TorrentListRowsCopy(const Engine& engine, bool with_availability,
                         std::vector<TorrentListRow>& rows);

// The same, taking EngineLock for the copy only.
void TorrentListRowsBuild(Engine& engine, bool with_availability,
                          std::vector<TorrentListRow>& rows);

}  // namespace kv
