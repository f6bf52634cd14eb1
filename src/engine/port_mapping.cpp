#include "engine/port_mapping.h"

#include "engine/engine.h"

namespace kv {

void UpnpSettingStep(Engine& engine) {
    (void)engine;
}

bool UpnpOperationRunning() {
    return false;
}

void UpnpShutdownStart(Engine& engine) {
    (void)engine;
}

}  // namespace kv
