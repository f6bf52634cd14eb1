// TrackerTier: one tracker tier of a torrent: alternative announce URLs, used one at a time,
// with the tier's own announce schedule, status and scrape counts.
//
// The record is owned by its torrent. The HTTP requests of the tracker client will hold it
// past the torrent's life while a request is in flight; the ownership changes with them.
//
// Threads: EngineLock held. Units: engine seconds (32-bit), counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// Announce events; a tier starts as if it had sent "stopped".
inline constexpr uint8_t kEventNone = 0;
inline constexpr uint8_t kEventStarted = 1;
inline constexpr uint8_t kEventCompleted = 2;
inline constexpr uint8_t kEventStopped = 3;

inline constexpr uint32_t kTierInitialInterval = 180;

struct TrackerTier {
    std::vector<std::string> urls;
    uint32_t url_position = 0;   // index of the URL to use next
    uint32_t used_position = 0;  // index of the URL of the last announce
    uint32_t interval = kTierInitialInterval;
    uint32_t failed_passes = 0;
    uint32_t last_announce = 0;  // engine time; 0 = never
    uint32_t last_scrape = 0;
    std::string status;  // "working" or the last error message
    uint8_t failing = 0;
    uint8_t last_event = kEventStopped;
    uint8_t scrape_state = 0;  // 0 idle, 1 in flight, 2 not supported
    uint8_t in_flight = 0;     // an announce is outstanding
    uint8_t many_peers = 0;    // the last reply added more than 24 records
    uint16_t seeds = 0;        // "complete" of the last scrape
    uint16_t leechers = 0;     // "incomplete" of the last scrape
};

}  // namespace kv
