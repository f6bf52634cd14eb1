// EngineConfig: the engine's configuration record.
//
// Two kinds of field live here. The first seven are rows of the engine settings table, loaded
// from and saved to settings.dat like any setting (field = key with '.' turned into '_').
// The rest are derived from the Settings record by SettingsApply (settings_apply.h).
//
// Threads: only the user-interface thread writes the record (SettingsLoad before the workers
// start, then SettingsApply and the Advanced page). The network thread reads the number
// fields on every pass without a lock, so they are relaxed atomics. The directory texts change
// only under EngineLock and are read only under it.
#pragma once

#include <cstdint>
#include <string>

#include "os/relaxed_atomic.h"

namespace kv {

struct EngineConfig {
    // --- Rows of the engine settings table ---
    RelaxedAtomic<uint8_t> queue_dont_count_slow_dl;  // slow downloads don't count as active
    RelaxedAtomic<uint8_t> queue_dont_count_slow_ul;  // slow seeds don't count as active
    RelaxedAtomic<uint8_t> peer_lazy_bitfield;        // send the bitfield in its lazy form
    RelaxedAtomic<int32_t> queue_start_hysteresis;    // per mille of ratio
    RelaxedAtomic<uint8_t> bt_extra_ul_rand;          // chance of an extra slot, out of 256
    RelaxedAtomic<uint8_t> bt_extra_ul_max;           // most extra upload slots
    RelaxedAtomic<uint8_t> diskio_flush_files;        // close running torrents' files every 60 s

    // --- Filled by SettingsApply ---
    RelaxedAtomic<uint32_t> bind_address{0};      // IPv4, host byte order; 0 = any
    RelaxedAtomic<uint16_t> bind_port{0};         // 0 until the first apply
    RelaxedAtomic<uint32_t> reported_address{0};  // sent to trackers when not 0

    // Directories; empty means none is configured. Guarded by EngineLock.
    std::string completed_download_dir;
    std::string completed_torrents_dir;
    std::string move_only_from_dir;  // completed data moves only from inside this one

    RelaxedAtomic<uint8_t> resolve_peerips{1};
    RelaxedAtomic<int32_t> conns_per_torrent{50};
    RelaxedAtomic<int32_t> conns_per_torrent_connect{37};  // three quarters, for dialling out
    RelaxedAtomic<int32_t> conns_globally{200};
    RelaxedAtomic<uint8_t> regular_upload_slots{3};  // 1-10
    RelaxedAtomic<int32_t> max_active_torrents{8};
    RelaxedAtomic<int32_t> max_active_downloads{5};
    RelaxedAtomic<uint8_t> seeds_prioritized{0};
    RelaxedAtomic<int32_t> seed_ratio{1500};       // per mille, for new torrents
    RelaxedAtomic<int32_t> seed_time{0};           // seconds, for new torrents
    RelaxedAtomic<int32_t> goal_upload_limit{-1};  // kB/s once the goal is reached; -1 = none
    RelaxedAtomic<int32_t> scrape_interval{1800};  // seconds; 0 = no scraping
    RelaxedAtomic<uint8_t> upnp{1};
    RelaxedAtomic<uint8_t> prealloc_space{0};
    RelaxedAtomic<uint8_t> extra_ulslots{1};
    RelaxedAtomic<int32_t> new_connection_allowance{8};
};

// The record the engine reads.
extern EngineConfig g_engine_config;

}  // namespace kv
