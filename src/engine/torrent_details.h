// TorrentDetails: what the General pane shows of one torrent beyond its TorrentStatus,
// copied out of the engine in one go: the piece maps of its two bars, its own limits, the
// current tracker tier and the metainfo's texts.
//
// Threads: TorrentDetailsFill needs EngineLock; the record is plain data. Units: bytes,
// bytes per second, engine seconds, 16.16 fixed point (distributed copies).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/torrent_status.h"

namespace kv {

struct Torrent;

struct TorrentDetails {
    TorrentStatus status;

    std::vector<uint8_t> have;          // per piece: 1 had
    std::vector<uint8_t> availability;  // per piece: peers having it, +1 when had, <= 255
    uint32_t distributed_copies = 0;

    uint32_t active_time = 0;  // seconds Running
    uint32_t record_seeds = 0;
    uint32_t record_others = 0;
    uint32_t scraped_seeds = 0;
    uint32_t scraped_others = 0;
    uint32_t down_limit = 0;  // the torrent's own, 0 = none
    uint32_t up_limit = 0;
    int32_t hash_fails = 0;

    // The current tier; tracker_present false without tiers.
    bool tracker_present = false;
    std::string tracker_url;
    std::string tracker_status;  // "working" or the last error
    uint8_t scrape_state = 0;    // kScrape* of tracker_tier.h
    uint32_t scrape_seeds = 0;
    uint32_t scrape_leechers = 0;
    bool announce_in_flight = false;
    int64_t next_announce = 0;  // seconds until the next announce; < 0 when overdue

    std::string save_as;
    uint64_t skipped_bytes = 0;
    uint32_t piece_count = 0;
    uint32_t piece_length = 0;
    uint32_t creation_date = 0;
    std::string comment;

    friend bool operator==(const TorrentDetails&, const TorrentDetails&) = default;
};

void TorrentDetailsFill(const Torrent& t, uint32_t now, TorrentDetails& details);

}  // namespace kv
