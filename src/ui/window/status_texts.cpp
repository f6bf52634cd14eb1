/*
 * Turns plain state into the status bar's texts: fixed wording comes from the string table by
 * number, and rates, sizes and ports are filled in. It also computes where each part ends, which
 * StatusBarParts then uses to place its labels.
 */
#include "ui/window/status_texts.h"

#include <algorithm>

#include "platform/string_table.h"
#include "settings/settings.h"
#include "util/display_format.h"
#include "util/str_format.h"

namespace kv {
namespace {

constexpr int kStrDiskOverloaded = 231;
constexpr int kStrListenError = 233;
constexpr int kStrNatError = 234;
constexpr int kStrNetworkOk = 235;
constexpr int kStrLimitedByScheduler = 236;
constexpr int kStrStoppedByScheduler = 237;
constexpr int kStrDownloadStatus = 228;
constexpr int kStrUploadStatus = 229;
constexpr int kStrUnlimited = 239;

// Handshakes before the state is told: a few outgoing ones show the network works; many
// without a single incoming connection mean nobody can reach us.
constexpr int32_t kNetworkOkHandshakes = 5;
constexpr int32_t kNatErrorHandshakes = 50;

// The string table entry is used as a format with two %s: first the rate with its limit, then the
// total size. A limit of 0 or less shows no "[max]".
std::string TransferText(int string_number, uint64_t rate, uint64_t total, int32_t limit_kb) {
    char speed[kDisplayTextSize];
    char size[kDisplayTextSize];
    FormatSpeed(speed, rate);
    FormatSize(size, false, total);
    std::string shown = speed;
    if (limit_kb > 0) shown += StrFormatDup(" [max %d kB/s]", limit_kb);
    return StrFormatDup(Str(string_number), shown.c_str(), size);
}

}  // namespace

std::array<int, kStatusParts> StatusPartRightEdges(int width, double font_scale) {
    const auto left_of_edge = [font_scale](int pixels) {
        // Font scales below 1 count as 1, and the product is rounded to the nearest pixel.
        // Example: width 800 at scale 1.5 gives edges -10, 170, 290, 530, 800. A negative edge
        // like the first is floored to 0 by StatusBarParts::Edges.
        return static_cast<int>(pixels * std::max(font_scale, 1.0) + 0.5);
    };
    return {width - left_of_edge(540), width - left_of_edge(420), width - left_of_edge(340),
            width - left_of_edge(180), width};
}

std::string DiskAndScheduleText(bool disk_overloaded, uint8_t schedule_mode) {
    // An overloaded disk hides the scheduler's state.
    if (disk_overloaded) return Str(kStrDiskOverloaded);
    switch (schedule_mode) {
        case kScheduleLimited:
            return Str(kStrLimitedByScheduler);
        case kScheduleTurnOff:
            return Str(kStrStoppedByScheduler);
        default:
            return std::string();
    }
}

std::string NetworkStateText(const NetworkState& state) {
    // The checks run in this order: not listening wins over everything, then a mapped UPnP port,
    // which is shown whatever the handshake counts.
    if (!state.listening) return Str(kStrListenError);
    if (state.upnp_enabled && state.upnp_port != 0) {
        return StrFormatDup("UPnP(%d)%s", state.upnp_port,
                            state.incoming_connections > 0 ? " OK" : "");
    }
    if (state.incoming_connections == 0) {
        // Both thresholds must be strictly exceeded. With no incoming connection, 50 handshakes
        // still show nothing and 51 show the NAT error; with incoming connections, 6 handshakes
        // are needed for the OK text.
        return state.outgoing_handshakes > kNatErrorHandshakes ? Str(kStrNatError) : "";
    }
    return state.outgoing_handshakes > kNetworkOkHandshakes ? Str(kStrNetworkOk) : "";
}

std::string UploadText(uint64_t rate, uint64_t total, int32_t limit_kb) {
    return TransferText(kStrUploadStatus, rate, total, limit_kb);
}

std::string DownloadText(uint64_t rate, uint64_t total, int32_t limit_kb) {
    return TransferText(kStrDownloadStatus, rate, total, limit_kb);
}

std::string RateMenuText(int32_t value) {
    // 0 is the menu's unlimited entry; 5 gives "5 kB/s".
    if (value == 0) return Str(kStrUnlimited);
    return StrFormatDup("%d kB/s", value);
}

}  // namespace kv
