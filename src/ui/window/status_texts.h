// The texts of the main window's status bar, from plain inputs, and the places of its parts.
//
// Parts: 0 empty; 1 the disk or the scheduler; 2 the network state; 3 upload rate and total;
// 4 download rate and total. Their right edges lie 540, 420, 340 and 180 pixels left of the
// bar's right edge, and the last one at it. Those figures fit a font 5 pixels wide on average;
// `font_scale` widens them for the desktop's larger fonts so the texts are not cut.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv {

inline constexpr int kStatusParts = 5;

inline constexpr double kStatusFontCharWidth = 5.0;
std::array<int, kStatusParts> StatusPartRightEdges(int width, double font_scale = 1.0);

// "Disk overloaded" while the disk cannot keep up; otherwise the schedule mode's text (empty
// at full speed).
std::string DiskAndScheduleText(bool disk_overloaded, uint8_t schedule_mode);

struct NetworkState {
    bool listening = false;
    bool upnp_enabled = false;
    uint16_t upnp_port = 0;  // mapped external port, 0 for none
    int32_t incoming_connections = 0;
    int32_t outgoing_handshakes = 0;
};
std::string NetworkStateText(const NetworkState& state);

// "U: <rate>  (total: <size>)" and "D: ...". With a limit in force (kB/s, > 0) the rate is
// followed by " [max <limit> kB/s]", so a slow transfer is not taken for a slow network.
std::string UploadText(uint64_t rate, uint64_t total, int32_t limit_kb = 0);
std::string DownloadText(uint64_t rate, uint64_t total, int32_t limit_kb = 0);

// The rate menu of parts 3 and 4: 0 (unlimited), then kB/s steps.
inline constexpr std::array<int32_t, 14> kRateMenuValues = {0,  5,   10,  15,  20,  30,  40,
                                                            50, 100, 150, 200, 300, 400, 500};
std::string RateMenuText(int32_t value);

}  // namespace kv
