// The engine's side of UPnP port mapping (platform/upnp.h).
//
// Once per engine second the tick starts a mapping request when the `upnp` setting or the
// listening port changed; announces wait while a request runs, so that trackers hear of the
// mapped port; shutdown removes the mapping and waits for the request to end.
//
// Threads: EngineLock held.
#pragma once

#include <cstdint>

namespace kv {

struct Engine;

void UpnpSettingStep(Engine& engine);
// A mapping request (its thread) is running.
bool UpnpOperationRunning();
// The external port of the mapping in force, 0 for none: announces send it in place of the
// listening port.
uint16_t UpnpExternalPort();
// Shutdown: removes the mapping, after the request that may be running.
void UpnpShutdownStart(Engine& engine);

}  // namespace kv
