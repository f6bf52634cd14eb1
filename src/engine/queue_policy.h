// The queue's decisions, as plain functions over a plain view of each torrent and `now`:
// ratios and seeding goals, the sort keys of the download and seed lists, slowness, and the
// plan of one queue run (which Queued torrents run, which stop, which reached their goal).
//
// The queue manager (queue_manager.h) fills the views from the torrent list, asks for the
// plan and carries it out; nothing here touches a torrent.
//
// Units: ratios per mille, times in engine seconds, rates in bytes per second, the goal
// upload limit in kB/s as configured.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv {

inline constexpr uint32_t kSlowRate = 1000;    // bytes per second
inline constexpr uint32_t kSlowSeconds = 120;  // below kSlowRate for longer than this
inline constexpr uint32_t kSeedKeyBelowGoal = 0x40000;
inline constexpr uint32_t kSeedKeyNoOtherSeed = 0x20000;

// uploaded x 1000 / downloaded, with the total size in place of downloaded while nothing was
// downloaded (a torrent seeded from complete data); 0 when both are 0.
uint32_t Ratio(uint64_t uploaded, uint64_t downloaded, uint64_t total_size);

// The torrent wants to keep seeding: its ratio is below the wanted ratio or its seed time
// below the wanted seed time, whichever goals are set (0 = not set); with no goal at all it
// seeds for ever.
bool BelowSeedingGoal(uint32_t ratio, uint32_t seed_time, uint32_t wanted_ratio,
                      uint32_t wanted_seed_time);

// The head of the queue (lowest order) gets the largest key.
uint32_t DownloadKey(int32_t queue_order);

// One torrent as the queue sees it.
struct QueueTorrent {
    uint8_t state = 0;  // kState* flags
    bool finished = false;
    int32_t queue_order = -1;
    uint32_t queue_key = 0;  // the key of the last run, kept for a torrent in neither list
    uint64_t uploaded = 0;
    uint64_t downloaded = 0;
    uint64_t total_size = 0;
    uint32_t seed_time = 0;
    uint32_t wanted_seed_time = 0;
    uint32_t wanted_ratio = 0;
    bool below_goal_flag = false;  // job flag "below seeding goal" as it stands
    uint32_t slow_since = 0;
    uint32_t download_rate = 0;  // sum over its connections
    uint32_t upload_rate = 0;
    uint32_t connected_seeds = 0;
    uint32_t scraped_seeds = 0;     // largest "complete" of any tier
    uint32_t scraped_leechers = 0;  // largest "incomplete" of any tier
};

struct QueueSettings {
    int32_t active_torrents = 8;
    int32_t active_downloads = 5;
    bool seeds_prioritized = false;
    int32_t start_hysteresis = 500;  // per mille of ratio
    bool ignore_slow_downloads = true;
    bool ignore_slow_seeds = true;
    int32_t goal_upload_limit = -1;  // kB/s once the goal is reached; -1 = none, 0 = stop
};

struct SeedKeyResult {
    uint32_t key = 0;
    bool below_goal = false;               // the job flag afterwards
    bool stop = false;                     // the goal was just reached and the limit is 0
    std::optional<uint32_t> upload_limit;  // bytes per second, set once the goal is reached
};

// The seed list's key: seeds below their goal first, then seeds of swarms with leechers and
// no other seed, then the lower ratio, a running seed winning a tie. A stopped seed's ratio
// counts start_hysteresis higher. When the goal has just been reached (the flag was still
// set) the configured goal upload limit applies: 0 stops the torrent (key 0), any other
// value limits its upload.
SeedKeyResult SeedKey(const QueueTorrent& t, const QueueSettings& settings);

struct SlowCheck {
    bool slow = false;
    uint32_t slow_since = 0;
};

// Slowness of a torrent moving `rate` bytes per second: not slow at kSlowRate or more;
// below it the clock starts, and the torrent is slow once the clock is more than
// kSlowSeconds old.
SlowCheck IsSlow(uint32_t slow_since, uint32_t rate, int64_t now);

enum class QueueStep : uint8_t {
    kNone,
    kActivate,  // becomes Running, stays Queued
    kRequeue,   // stopped, and Queued again
    kGoalStop,  // stopped at its seeding goal; leaves the queue
};

struct QueueDecision {
    QueueStep step = QueueStep::kNone;
    uint32_t queue_key = 0;
    bool below_goal = false;  // the job flag afterwards
    uint32_t slow_since = 0;
    std::optional<uint32_t> upload_limit;  // bytes per second, when the goal sets it
};

// One queue run over the torrent list: one decision per torrent, in list order. Forced
// torrents (Running without Queued) and stopped ones only get their goal flag refreshed.
std::vector<QueueDecision> QueuePlan(std::span<const QueueTorrent> torrents,
                                     const QueueSettings& settings, int64_t now);

}  // namespace kv
