#include "engine/engine.h"

#include "engine/tracker_client.h"
#include "os/engine_lock.h"

namespace kv {

Engine::Engine(DiskThread& disk_thread, EngineConfig& engine_config)
    : disk(disk_thread), config(engine_config) {
    disk.SetEngineLock(&EngineLock);
}

Engine::~Engine() {
    // The network thread has stopped, so the tracker requests still out never complete: let
    // go of their tiers, which the torrents below then free.
    TrackerRequestsAbandon(*this);
}

}  // namespace kv
