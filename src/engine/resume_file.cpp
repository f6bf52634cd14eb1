#include "engine/resume_file.h"

#include <mutex>

#include "engine/engine.h"
#include "os/engine_lock.h"

namespace kv {

bool ResumeSave(Engine& engine, bool final) {
    std::lock_guard lock(EngineLock);
    (void)engine;
    (void) final;
    return true;
}

}  // namespace kv
