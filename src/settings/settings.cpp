/*
 * Defines the process-wide settings records and the checked readers of Settings values. Each
 * reader turns a stored value outside its range into a fixed fallback rather than failing, so
 * callers can use the result as an index or an enum. The window placement sits in the 10-byte
 * mainwnd array as four little-endian 16-bit fields, a flag byte and a trailing zero byte.
 * ReadWindowPlacement and StoreWindowPlacement use the same offsets.
 */
#include "settings/settings.h"

#include "settings/disk_config.h"
#include "settings/engine_config.h"
#include "settings/net_config.h"
#include "util/encoding.h"

namespace kv {

// The records of the process. Their values come from the tables (SettingsLoad) and from
// SettingsApply; until then the table-bound fields hold zeros.
Settings g_settings;
EngineConfig g_engine_config;
DiskConfig g_disk_config;
NetConfig g_net_config;

const char kDefaultSearchList[] =
    "Academic Torrents|https://academictorrents.com/browse.php?search=\r\n"
    "Internet Archive|https://archive.org/search?query=\r\n"
    "Linux Tracker|https://linuxtracker.org/index.php?page=torrents&search=\r\n"
    "Legit Torrents|http://www.legittorrents.info/index.php?page=torrents&search=\r\n"
    "Etree|https://bt.etree.org/?searchss=\r\n"
    "Public Domain Torrents|https://www.publicdomaintorrents.info/nshowcat.html?search=\r\n"
    "\r\n"
    "DuckDuckGo|https://duckduckgo.com/?q=";

uint32_t GuiUpdateIntervalMs(const Settings& settings) {
    uint8_t index = settings.update_gui_every;
    // For example, 7 falls back to index 1 and gives 1000 ms, while 4 gives 5000 ms.
    if (index > kMaxUpdateGuiEvery) index = kDefaultUpdateGuiEvery;
    return kGuiUpdateIntervalsMs[index];
}

uint8_t ProxyType(const Settings& settings) {
    // For example, a stored 9 reads as 0.
    return settings.proxy_type <= kMaxProxyType ? settings.proxy_type : 0;
}

uint16_t BindPort(const Settings& settings) {
    int32_t port = settings.bind_port;
    // Zero, negative and too-large values such as 70000 all read as 32459.
    return uint16_t(port >= 1 && port <= 65535 ? port : kDefaultBindPort);
}

uint8_t ScheduleCell(const Settings& settings, size_t index) {
    // An index past the 168 cells reads as full speed instead of reading outside the array.
    if (index >= settings.sched_table.size()) return kScheduleFullSpeed;
    uint8_t cell = settings.sched_table[index];
    return cell <= kScheduleTurnOff ? cell : kScheduleFullSpeed;
}

WindowPlacement ReadWindowPlacement(const Settings& settings) {
    const uint8_t* p = settings.mainwnd.data();
    WindowPlacement placement;
    // The cast back to int16_t restores negative coordinates, so a stored 0xFFF6 reads as -10.
    placement.x = int16_t(ReadLE16(p));
    placement.y = int16_t(ReadLE16(p + 2));
    placement.width = ReadLE16(p + 4);
    placement.height = ReadLE16(p + 6);
    // Flags 0x05 are kept, but 0x08 reads as 0.
    placement.flags = (p[8] & ~kPlacementKnownFlags) == 0 ? p[8] : 0;
    return placement;
}

void StoreWindowPlacement(Settings& settings, const WindowPlacement& placement) {
    uint8_t* p = settings.mainwnd.data();
    WriteLE16(p, uint16_t(placement.x));
    WriteLE16(p + 2, uint16_t(placement.y));
    WriteLE16(p + 4, placement.width);
    WriteLE16(p + 6, placement.height);
    p[8] = placement.flags;
    p[9] = 0;
}

}  // namespace kv
