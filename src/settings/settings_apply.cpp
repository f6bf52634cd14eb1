#include "settings/settings_apply.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string_view>

#include "util/ipv4.h"
#include "util/strings.h"
#include "util/url_check.h"

namespace kv {
namespace {

constexpr int32_t kScrapeIntervalSeconds = 1800;
constexpr int32_t kSlowConnectAllowance = 8;
constexpr int32_t kFastConnectAllowance = 50;
constexpr int32_t kNoGoalUploadLimit = -1;

// kB/s to bytes per second; a rate too large for 32 bits saturates instead of wrapping.
int32_t BytesPerSecond(int32_t kilobytes) {
    int64_t bytes = int64_t(kilobytes) * 1024;
    return int32_t(std::clamp<int64_t>(bytes, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// A dotted IPv4 address, or 0 (no address) when the text is not one.
uint32_t ParseAddressOrZero(const std::string& text) {
    const uint32_t address = ParseIPv4(text);
    return address == kInvalidIPv4 ? 0 : address;
}

// The number at the start of the text as atoi reads it (leading blanks, an optional sign,
// digits), saturating; 0 when there is none.
int64_t LeadingNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = std::min<int64_t>(value * 10 + (c - '0'), int64_t(1) << 32);
    }
    return negative ? -value : value;
}

void ApplyProxy(const Settings& settings, NetConfig& net) {
    std::string_view text = TrimBlanks(settings.proxy);
    uint16_t port = kDefaultProxyPort;
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        int64_t number = LeadingNumber(text.substr(colon + 1));
        // A port that cannot be one falls back as if none were given.
        if (number >= 1 && number <= 65535) port = uint16_t(number);
        text = text.substr(0, colon);
    }
    // A host that could not go into a URL is kept from every request: an empty host with the
    // proxy still on makes them fail instead of bypassing the proxy the user chose.
    net.proxy_host = UrlUsable("http://" + std::string(text) + "/") ? std::string(text) : "";
    net.proxy_port = port;
    net.proxy_kind = text.empty() ? kProxyNone : uint8_t(ProxyType(settings) + 1);
}

}  // namespace

RateLimitsKb RateLimitsInForce(const Settings& s, uint8_t schedule_mode) {
    const bool scheduled = schedule_mode != kScheduleFullSpeed;
    return {scheduled ? s.sched_ul_rate : s.max_ul_rate,
            scheduled ? s.sched_dl_rate : s.max_dl_rate};
}

SettingsApplyResult SettingsApplyTo(const Settings& s, uint8_t schedule_mode, NetConfig& net,
                                    EngineConfig& engine) {
    SettingsApplyResult result;
    const bool turned_off = schedule_mode == kScheduleTurnOff;

    // Network configuration.
    const RateLimitsKb limits = RateLimitsInForce(s, schedule_mode);
    net.upload_limit = BytesPerSecond(limits.upload);
    net.download_limit = BytesPerSecond(limits.download);
    net.slow_download_threshold = s.limit_less ? BytesPerSecond(s.limit_less_dl) : 0;
    net.slow_upload_limit = BytesPerSecond(s.limit_less_ul);
    net.low_cpu = s.net_low_cpu;
    ApplyProxy(s, net);

    // Engine configuration.
    const uint32_t bind_address = ParseAddressOrZero(s.bind_ip);
    const uint16_t bind_port = BindPort(s);
    if (bind_address != engine.bind_address || bind_port != engine.bind_port) {
        engine.bind_address = bind_address;
        engine.bind_port = bind_port;
        result.listener_changed = true;
    }
    engine.reported_address = ParseAddressOrZero(s.tracker_ip);

    engine.completed_download_dir =
        s.dir_completed_download_flag ? s.dir_completed_download : std::string();
    engine.completed_torrents_dir =
        s.dir_completed_torrents_flag ? s.dir_completed_torrents : std::string();
    engine.move_only_from_dir = s.move_if_defdir ? s.dir_active_download : std::string();

    engine.resolve_peerips = s.resolve_peerips;
    engine.conns_per_torrent = s.conns_per_torrent;
    engine.conns_per_torrent_connect = int32_t(int64_t(s.conns_per_torrent) * 3 >> 2);
    engine.conns_globally = s.conns_globally;
    engine.regular_upload_slots =
        uint8_t(std::clamp<int64_t>(int64_t(s.ul_slots_per_torrent) - 1, 1, 10));
    engine.max_active_torrents = turned_off ? 0 : s.max_active_torrent;
    engine.max_active_downloads = turned_off ? 0 : s.max_active_downloads;
    engine.seeds_prioritized = s.seeds_prioritized;
    engine.seed_ratio = s.seed_ratio;
    engine.seed_time = s.seed_time;
    engine.goal_upload_limit = s.seed_prio_limitul_flag ? s.seed_prio_limitul : kNoGoalUploadLimit;
    engine.scrape_interval = s.enable_scrape ? kScrapeIntervalSeconds : 0;
    engine.upnp = s.upnp;
    engine.prealloc_space = s.prealloc_space;
    engine.extra_ulslots = s.extra_ulslots;
    engine.new_connection_allowance =
        s.bt_slow_connect ? kSlowConnectAllowance : kFastConnectAllowance;

    result.use_ipfilter = s.ipfilter != 0;
    return result;
}

}  // namespace kv
