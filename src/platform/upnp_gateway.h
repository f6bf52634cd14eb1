// The router's port mapping service (an Internet Gateway Device), reached through miniupnpc.
//
// A gateway is found either by SSDP discovery on the local network or, when a root
// description URL is given, by fetching that description directly (no multicast is sent);
// tests use the latter with a responder of their own. The calls block for up to a few
// seconds each, so they run only on the port mapping thread (upnp.h).
//
// Threads: any one thread per object; the object owns the library's URL records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kv {

class UpnpGateway {
  public:
    // The gateway described at `root_url`, or the first one discovery finds when the URL is
    // empty; null when there is none or it offers no WAN connection service.
    static std::unique_ptr<UpnpGateway> Open(const std::string& root_url);

    UpnpGateway(const UpnpGateway&) = delete;
    UpnpGateway& operator=(const UpnpGateway&) = delete;
    ~UpnpGateway();

    // This host's IPv4 address on the way to the gateway (host order), 0 when it has none.
    uint32_t local_address() const { return local_address_; }

    // A TCP mapping exists at the external port, whoever made it. A failed query counts as
    // none.
    bool MappingExists(uint16_t external_port) const;
    // Maps the external TCP port to `internal_port` on `client` (dotted text), enabled,
    // described as "Kavolin", with no lease limit. True on success.
    bool AddMapping(uint16_t external_port, uint16_t internal_port,
                    const std::string& client) const;
    // Removes the TCP mapping at the external port; the answer does not matter.
    void RemoveMapping(uint16_t external_port) const;

  private:
    struct Urls;
    UpnpGateway();

    std::unique_ptr<Urls> urls_;
    uint32_t local_address_ = 0;
};

}  // namespace kv
