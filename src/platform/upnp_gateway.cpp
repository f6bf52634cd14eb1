/*
 * Wraps miniupnpc to reach a router's port mapping service. Open finds the gateway from a given
 * root description URL, or else by SSDP discovery. It fills the library's URL and service records,
 * held by Urls, and keeps the local IPv4 address the library reports. The three mapping calls then
 * send TCP requests to that control URL and service type. Destroying the gateway frees the
 * library's URL records through the Urls destructor.
 */
#include "platform/upnp_gateway.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <cstring>
#include <string>

namespace kv {
namespace {

// Discovery waits up to 2 seconds for answers and sends its multicast with a TTL of 2.
constexpr int kDiscoverMilliseconds = 2000;
constexpr unsigned char kDiscoverTtl = 2;
constexpr char kProtocol[] = "TCP";
constexpr char kDescription[] = "Kavolin";
constexpr char kNoLeaseLimit[] = "0";

// The dotted IPv4 text miniupnpc reports for the local end, 0 for anything else (an IPv6
// address, nothing, or 0.0.0.0).
uint32_t IPv4FromText(const char* text) {
    // inet_pton accepts only dotted IPv4 text, so IPv6 or empty text fails and gives 0.
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1) return 0;
    return ntohl(address.s_addr);
}

}  // namespace

struct UpnpGateway::Urls {
    UPNPUrls urls{};
    IGDdatas data{};
    // This destructor also runs when Open returns null after a failed lookup, because the
    // half-built gateway is destroyed then.
    ~Urls() { FreeUPNPUrls(&urls); }
};

UpnpGateway::UpnpGateway() : urls_(std::make_unique<Urls>()) {}
UpnpGateway::~UpnpGateway() = default;

std::unique_ptr<UpnpGateway> UpnpGateway::Open(const std::string& root_url) {
    std::unique_ptr<UpnpGateway> gateway(new UpnpGateway());
    // The library writes the local address text here; 64 bytes holds any IPv4 or IPv6 address
    // text.
    char local[64] = {};
    int found = 0;
    if (!root_url.empty()) {
        found = UPNP_GetIGDFromUrl(root_url.c_str(), &gateway->urls_->urls, &gateway->urls_->data,
                                   local, sizeof local);
    } else {
        int error = 0;
        UPNPDev* devices = upnpDiscover(kDiscoverMilliseconds, nullptr, nullptr,
                                        UPNP_LOCAL_PORT_ANY, 0, kDiscoverTtl, &error);
        // No device answered within the window, so there is no gateway.
        if (!devices) return nullptr;
        found = UPNP_GetValidIGD(devices, &gateway->urls_->urls, &gateway->urls_->data, local,
                                 sizeof local);
        // The device list is needed only to choose the gateway, so it is freed at once.
        freeUPNPDevlist(devices);
        // 1: a connected gateway; 2: one that says it is not connected, which may still map.
        if (found != 1 && found != 2) found = 0;
    }
    if (!found) return nullptr;
    const UPNPUrls& urls = gateway->urls_->urls;
    // A gateway without a control URL or a service type could answer no mapping call, so it counts
    // as none.
    if (!urls.controlURL || !urls.controlURL[0] || !gateway->urls_->data.first.servicetype[0]) {
        return nullptr;
    }
    // Forced termination keeps IPv4FromText inside the buffer whatever the library wrote.
    local[sizeof local - 1] = '\0';
    gateway->local_address_ = IPv4FromText(local);
    return gateway;
}

bool UpnpGateway::MappingExists(uint16_t external_port) const {
    const std::string port = std::to_string(external_port);
    // The call needs these output buffers, but only its result code is used.
    char client[40] = {};
    char internal_port[8] = {};
    char description[96] = {};
    char enabled[8] = {};
    char lease[24] = {};
    const int result = UPNP_GetSpecificPortMappingEntry(
        urls_->urls.controlURL, urls_->data.first.servicetype, port.c_str(), kProtocol, nullptr,
        client, internal_port, description, enabled, lease);
    // Any other result, a transport error included, reads as no mapping, so UpnpAdd may then try
    // to map that port.
    return result == UPNPCOMMAND_SUCCESS;
}

bool UpnpGateway::AddMapping(uint16_t external_port, uint16_t internal_port,
                             const std::string& client) const {
    const std::string external = std::to_string(external_port);
    const std::string internal = std::to_string(internal_port);
    const int result = UPNP_AddPortMapping(urls_->urls.controlURL, urls_->data.first.servicetype,
                                           external.c_str(), internal.c_str(), client.c_str(),
                                           kDescription, kProtocol, nullptr, kNoLeaseLimit);
    return result == UPNPCOMMAND_SUCCESS;
}

void UpnpGateway::RemoveMapping(uint16_t external_port) const {
    const std::string port = std::to_string(external_port);
    (void)UPNP_DeletePortMapping(urls_->urls.controlURL, urls_->data.first.servicetype,
                                 port.c_str(), kProtocol, nullptr);
}

}  // namespace kv
