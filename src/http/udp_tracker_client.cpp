#include "http/udp_tracker_client.h"

#include <array>

#include "http/udp_tracker_connection.h"
#include "os/system_random.h"
#include "util/random.h"
#include "util/url_check.h"

namespace kv {
namespace {

constexpr std::string_view kUdpScheme = "udp://";

}  // namespace

bool IsUdpTrackerUrl(std::string_view url) {
    return url.starts_with(kUdpScheme);
}

bool ParseUdpTrackerUrl(std::string_view url, std::string* host, uint16_t* port) {
    if (!IsUdpTrackerUrl(url) || !UrlUsable(url)) return false;
    std::string_view authority = url.substr(kUdpScheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Credentials mean nothing to a UDP tracker.
    if (authority.find('@') != std::string_view::npos) return false;
    const size_t colon = authority.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    // UrlUsable has made sure these are the digits of a port from 1 to 65535.
    uint32_t value = 0;
    for (char c : authority.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *host = std::string(authority.substr(0, colon));
    *port = static_cast<uint16_t>(value);
    return true;
}

uint32_t UdpTrackerRandom() {
    std::array<uint8_t, 4> bytes{};
    if (!SystemRandomFill(bytes)) {
        const uint32_t value = RandomNext();
        return value;
    }
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

UdpConnectionIds& UdpTrackerConnectionIds() {
    static UdpConnectionIds ids;
    return ids;
}

void UdpTrackerSend(NetworkThread& net, const UdpTrackerRequest& request, void* user,
                    UdpTrackerCompletion completion) {
    // The key lets a tracker know this client again when its address changes; one per run.
    static const uint32_t key = UdpTrackerRandom();
    UdpTrackerRequest sent = request;
    sent.fields.key = key;
    auto* connection = new UdpTrackerConnection(net, sent, user, completion);
    connection->Register();
}

}  // namespace kv
