// TrackerTier: one tracker tier of a torrent: alternative announce URLs, used one at a time,
// with the tier's own announce schedule, status and scrape counts.
//
// Ownership: the tier counts its holders in `references`: 1 for its torrent plus 1 per request
// (HTTP or UDP) in flight. The torrent holds its tiers through TierHandle, whose release clears
// `torrent` and drops the torrent's reference; each request's completion drops its own. The
// tier is freed when the count reaches 0, so a torrent may be destroyed while an announce or
// scrape is outstanding: the completion then finds `torrent` null, does nothing else and
// frees the tier.
//
// Threads: EngineLock held. Units: engine seconds (32-bit), counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/tracker_event.h"

namespace kv {

struct Torrent;

inline constexpr uint32_t kTierInitialInterval = 180;

// Scrape states.
inline constexpr uint8_t kScrapeIdle = 0;
inline constexpr uint8_t kScrapeInFlight = 1;
inline constexpr uint8_t kScrapeUnsupported = 2;  // never scraped again in this run

struct TrackerTier {
    std::vector<std::string> urls;
    uint32_t url_position = 0;   // index of the URL to use next
    uint32_t used_position = 0;  // index of the URL of the last announce
    uint32_t interval = kTierInitialInterval;
    uint32_t failed_passes = 0;  // times every URL of the tier failed in a row
    uint32_t last_announce = 0;  // engine time; 0 = never
    uint32_t last_scrape = 0;
    Torrent* torrent = nullptr;  // null once the torrent let go of the tier
    std::string status;          // "working" or the last error message
    uint8_t failing = 0;         // the last announce has not succeeded
    TrackerEvent last_event = TrackerEvent::kStopped;
    uint8_t scrape_state = kScrapeIdle;
    uint8_t in_flight = 0;   // an announce is outstanding
    uint8_t references = 1;  // the torrent plus one per request in flight
    uint8_t many_peers = 0;  // the last reply added more than 24 records
    uint16_t seeds = 0;      // "complete" of the last scrape
    uint16_t leechers = 0;   // "incomplete" of the last scrape
};

// Drops one reference; frees the tier at 0.
void TierRelease(TrackerTier* tier);

// The torrent's hold on a tier: letting go clears the tier's torrent and drops the torrent's
// reference.
struct TierLetGo {
    void operator()(TrackerTier* tier) const;
};
using TierHandle = std::unique_ptr<TrackerTier, TierLetGo>;

}  // namespace kv
