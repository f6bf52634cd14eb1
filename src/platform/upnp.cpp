#include "platform/upnp.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/upnp_gateway.h"
#include "util/ipv4.h"

namespace kv {
namespace {

constexpr uint32_t kSearchWindow = 256;  // external ports tried, from the listening port up

struct UpnpState {
    // Guards the decision to start a request (busy, requested, stop_wanted, root_url); never
    // held while a request talks to the router.
    std::mutex mutex;
    uint8_t requested = 0;     // the setting the last request was started for
    bool stop_wanted = false;  // the exit has begun
    std::string root_url;
    std::atomic<bool> busy{false};
    std::atomic<uint16_t> mapped{0};  // written by the request thread only
    std::atomic<uint16_t> reported{0};
};

// Never destroyed: a request thread may still be leaving when the process ends.
UpnpState& State() {
    static UpnpState* const state = new UpnpState;
    return *state;
}

// The first external port from `internal_port` upwards that holds no mapping, mapped to this
// host; 0 when the host has no IPv4 address, every port in the window is taken or the
// router refuses.
uint16_t UpnpAdd(const UpnpGateway& gateway, uint16_t internal_port) {
    const uint32_t address = gateway.local_address();
    if (address == 0) return 0;
    const uint32_t last = std::min<uint32_t>(uint32_t{internal_port} + kSearchWindow - 1, 0xFFFF);
    for (uint32_t p = internal_port; p <= last; ++p) {
        const auto external = static_cast<uint16_t>(p);
        if (gateway.MappingExists(external)) continue;
        return gateway.AddMapping(external, internal_port, FormatIPv4(address)) ? external : 0;
    }
    return 0;
}

// Removes this program's mapping, if any, then maps `port` when it is not 0. Returns the new
// external port, 0 for none.
uint16_t UpnpRequest(uint16_t port, const std::string& root_url) {
    UpnpState& s = State();
    const uint16_t old = s.mapped.load();
    if (old == 0 && port == 0) return 0;
    uint16_t result = 0;
    if (const std::unique_ptr<UpnpGateway> gateway = UpnpGateway::Open(root_url)) {
        if (old != 0) gateway->RemoveMapping(old);
        if (port != 0) result = UpnpAdd(*gateway, port);
    }
    s.mapped.store(result);
    return result;
}

void UpnpThread(uint16_t port, std::string root_url) {
    UpnpState& s = State();
    for (;;) {
        s.reported.store(UpnpRequest(port, root_url));
        std::lock_guard lock(s.mutex);
        // The exit came while this request ran: remove what it made before ending.
        if (s.stop_wanted && s.mapped.load() != 0) {
            port = 0;
            continue;
        }
        s.busy.store(false);
        return;
    }
}

// Mutex held.
void StartRequest(uint16_t port) {
    UpnpState& s = State();
    s.busy.store(true);  // before the thread exists, so no second one can start
    try {
        std::thread(UpnpThread, port, s.root_url).detach();
    } catch (const std::system_error&) {
        s.busy.store(false);
    }
}

}  // namespace

void UpnpCheck(bool enabled, uint16_t listen_port) {
    UpnpState& s = State();
    std::lock_guard lock(s.mutex);
    const uint8_t wanted = enabled ? 1 : 0;
    if (s.busy.load() || s.stop_wanted || wanted == s.requested) return;
    s.requested = wanted;
    StartRequest(enabled ? listen_port : 0);
}

void UpnpListenerReopened() {
    UpnpState& s = State();
    std::lock_guard lock(s.mutex);
    s.requested = 0;
}

void UpnpStop() {
    UpnpState& s = State();
    std::lock_guard lock(s.mutex);
    s.stop_wanted = true;
    if (!s.busy.load() && s.mapped.load() != 0) StartRequest(0);
}

bool UpnpBusy() {
    return State().busy.load();
}

uint16_t UpnpReportedPort() {
    return State().reported.load();
}

void UpnpSetRootUrl(const std::string& url) {
    UpnpState& s = State();
    std::lock_guard lock(s.mutex);
    s.root_url = url;
}

void UpnpResetForTest() {
    UpnpState& s = State();
    std::lock_guard lock(s.mutex);
    s.requested = 0;
    s.stop_wanted = false;
    s.mapped.store(0);
    s.reported.store(0);
}

}  // namespace kv
