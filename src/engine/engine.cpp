#include "engine/engine.h"

#include "os/engine_lock.h"

namespace kv {

Engine::Engine(DiskThread& disk_thread, EngineConfig& engine_config)
    : disk(disk_thread), config(engine_config) {
    disk.SetEngineLock(&EngineLock);
}

Engine::~Engine() = default;

}  // namespace kv
