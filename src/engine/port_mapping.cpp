#include "engine/port_mapping.h"

#include "engine/engine.h"
#include "platform/upnp.h"

namespace kv {
namespace {

// The listening port of the last check. SettingsApply reopens the listener exactly when the
// port (or the bind address) changes, so a new port here means a new listener to map.
uint16_t g_checked_port = 0;

}  // namespace

void UpnpSettingStep(Engine& engine) {
    const uint16_t port = engine.config.bind_port;
    if (port != g_checked_port) {
        g_checked_port = port;
        UpnpListenerReopened();
    }
    UpnpCheck(engine.config.upnp != 0, port);
}

bool UpnpOperationRunning() {
    return UpnpBusy();
}

uint16_t UpnpExternalPort() {
    return UpnpReportedPort();
}

void UpnpShutdownStart(Engine& engine) {
    (void)engine;
    UpnpStop();
}

}  // namespace kv
