// The engine's side of UPnP port mapping.
//
// Once per engine second the tick starts or stops the mapping when the `upnp` setting
// changed; announces wait while a mapping operation runs; shutdown removes the mapping and
// waits for the operation to end. The mapping itself lives with the platform services; until
// it is wired in, no operation ever runs.
//
// Threads: EngineLock held.
#pragma once

namespace kv {

struct Engine;

void UpnpSettingStep(Engine& engine);
// A mapping operation (its thread) is running.
bool UpnpOperationRunning();
// Shutdown: when a mapping is active, start its removal.
void UpnpShutdownStart(Engine& engine);

}  // namespace kv
