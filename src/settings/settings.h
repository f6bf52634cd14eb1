// The Settings record: user-interface and general options, window layouts and lifetime
// statistics, as stored in settings.dat.
//
// Every field belongs to one row of the main settings table (setting_tables.h), which holds its
// key, type and default; the field is named after its key. Rates are kB/s (1024 bytes per
// second), 0 meaning unlimited; check-box options are bytes holding 0 or 1.
//
// Threads: SettingsLoad fills the record before any other thread runs; afterwards only the
// user-interface thread writes it. Values that other code uses as an index or an enum are read
// through the checked readers at the end of this file: a file written by hand or by another
// version may hold anything, and the record keeps such a value as it was stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

struct Settings {
    uint8_t torrents_start_stopped = 0;
    uint8_t confirm_when_deleting = 0;
    uint8_t confirm_exit = 0;
    uint8_t close_to_tray = 0;
    uint8_t minimize_to_tray = 0;
    uint8_t show_in_tray = 0;
    uint8_t tray_single_click = 0;
    uint8_t activate_on_file = 0;
    uint8_t update_gui_every =
        0;  // index into kGuiUpdateIntervalsMs; read with GuiUpdateIntervalMs()
    uint8_t check_assoc_on_start = 0;
    uint8_t reload_freq = 0;
    int32_t bind_port = 0;  // read with BindPort()
    std::string bind_ip;
    std::string tracker_ip;
    uint8_t dir_active_download_flag = 0;
    uint8_t dir_torrent_files_flag = 0;
    uint8_t dir_completed_download_flag = 0;
    uint8_t dir_completed_torrents_flag = 0;
    std::string dir_active_download;
    std::string dir_torrent_files;
    std::string dir_completed_download;
    std::string dir_completed_torrents;
    std::string dir_last;
    int32_t max_dl_rate = 0;
    int32_t max_ul_rate = 0;
    int32_t ul_slots_per_torrent = 0;
    int32_t conns_per_torrent = 0;
    int32_t conns_globally = 0;
    int32_t max_active_torrent = 0;
    int32_t max_active_downloads = 0;
    int32_t seed_prio_limitul = 0;
    uint8_t seed_prio_limitul_flag = 0;
    uint8_t seeds_prioritized = 0;
    int32_t seed_ratio = 0;  // per mille: 1500 is 150.0 %
    int32_t seed_time = 0;   // seconds
    uint8_t tipofday_mode = 0;
    int32_t cur_tip = 0;
    uint8_t move_if_defdir = 0;
    std::array<uint8_t, 10> mainwnd{};  // WindowPlacement; read with ReadWindowPlacement()
    int32_t mainwnd_split = 0;
    uint8_t resolve_peerips = 0;
    uint8_t check_update = 0;
    uint8_t upnp = 0;
    std::string lv_overview;  // ListLayout blobs of the lists
    std::string lv_tracker;
    std::string lv_piece;
    std::string lv_peers;
    std::string lv_files;
    int32_t dw = 0;  // update marker: the version last installed or declined
    int64_t tu = 0;  // lifetime bytes uploaded
    int64_t td = 0;  // lifetime bytes downloaded
    int32_t fd = 0;  // torrents ever added
    int64_t rt = 0;  // lifetime running time, seconds
    int32_t st = 0;
    std::array<uint8_t, 16> gu{};  // InstallId
    std::string k;                 // the update server's token, sent back with each check
    uint8_t sched_enable = 0;
    int32_t sched_ul_rate = 0;
    int32_t sched_dl_rate = 0;
    std::array<uint8_t, 168>
        sched_table{};  // day x 24 + hour, Monday first; read with ScheduleCell()
    uint8_t enable_scrape = 0;
    uint8_t show_toolbar = 0;
    uint8_t show_details = 0;
    uint8_t show_status = 0;
    uint8_t rand_port_on_start = 0;
    uint8_t limit_less = 0;
    int32_t limit_less_ul = 0;
    int32_t limit_less_dl = 0;
    uint8_t prealloc_space = 0;
    int32_t language = 0;  // -1: chosen from the locale
    uint8_t autostart = 0;
    uint8_t net_low_cpu = 0;
    uint8_t bt_slow_connect = 0;
    uint8_t dir_autoload_flag = 0;
    uint8_t dir_autoload_delete = 0;
    std::string dir_autoload;
    uint8_t notify_complete = 0;
    uint8_t extra_ulslots = 0;
    uint8_t proxy_type = 0;  // read with ProxyType()
    std::string proxy;       // "host:port"
    uint8_t ipfilter = 0;
    std::string search_list;  // "name|url prefix" lines separated by CR LF
    int32_t search_list_sel = 0;
    // Servers of the maker; empty (the default) contacts nothing.
    std::string update_server;  // http:// address of the update check
    std::string update_key;     // hex of an extra Ed25519 public key that may sign updates
    std::string crash_server;   // http:// address that crash dumps are sent to after Yes
};

// The record the whole program uses.
extern Settings g_settings;

// The search engines offered until the user edits the list: six torrent search sites, an
// empty line (a separator in the menu) and one web search engine.
extern const char kDefaultSearchList[];

// --- Checked readers -------------------------------------------------------------------

// Refresh intervals of the main window timer, chosen by update_gui_every.
inline constexpr std::array<uint32_t, 5> kGuiUpdateIntervalsMs = {500, 1000, 1500, 2000, 5000};
inline constexpr uint8_t kDefaultUpdateGuiEvery = 1;
inline constexpr uint8_t kMaxUpdateGuiEvery = kGuiUpdateIntervalsMs.size() - 1;

// Proxy kinds selectable in proxy_type: 0 Socks4, 1 Socks5, 2 Http Connect, 3 HTTP.
inline constexpr uint8_t kMaxProxyType = 3;

inline constexpr int32_t kDefaultBindPort = 32459;

// Values of a sched_table cell, which are also the schedule modes.
inline constexpr uint8_t kScheduleFullSpeed = 0;
inline constexpr uint8_t kScheduleLimited = 1;
inline constexpr uint8_t kScheduleTurnOff = 2;

// WindowPlacement flags kept in mainwnd.
inline constexpr uint8_t kPlacementMaximized = 0x01;
inline constexpr uint8_t kPlacementHiddenToTray = 0x04;
inline constexpr uint8_t kPlacementKnownFlags = 0x07;  // bit 1 is cleared whenever a size is stored

// The main window's refresh interval; an index outside 0-4 reads as the default.
uint32_t GuiUpdateIntervalMs(const Settings& settings);

// proxy_type, or 0 when it names no known kind.
uint8_t ProxyType(const Settings& settings);

// bind_port, or the default port when it lies outside 1-65535.
uint16_t BindPort(const Settings& settings);

// One cell of the weekly schedule (index = day x 24 + hour, day 0 = Monday); a value other
// than 0, 1 or 2 reads as full speed.
uint8_t ScheduleCell(const Settings& settings, size_t index);

// The main window's placement as stored in mainwnd (little-endian fields). Width 0 means no
// placement is stored. Flags with bits other than the known ones read as 0.
struct WindowPlacement {
    int16_t x = 0;
    int16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t flags = 0;
};
WindowPlacement ReadWindowPlacement(const Settings& settings);
void StoreWindowPlacement(Settings& settings, const WindowPlacement& placement);

}  // namespace kv
