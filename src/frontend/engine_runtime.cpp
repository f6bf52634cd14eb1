#include "frontend/engine_runtime.h"

#include <mutex>
#include <utility>

#include "engine/engine_shutdown.h"
#include "engine/engine_tick.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "peer/peer_wire.h"
#include "settings/disk_config.h"
#include "settings/engine_config.h"

namespace kv {

EngineRuntime::EngineRuntime() : disk_(std::make_unique<DiskThread>(g_disk_config)) {}

EngineRuntime::~EngineRuntime() {
    // Only tests get here: the program ends with _exit after Shutdown(). Stop the ticks
    // first so nothing touches the engine while it goes.
    network_.Stop();
    std::lock_guard lock(EngineLock);
    engine_.reset();
}

void EngineRuntime::StartDisk() {
    disk_->Start();
}

ErrorCode EngineRuntime::InitNetwork() {
    const ErrorCode code = network_.Init();
    if (code != kErrSuccess) return code;
    const ErrorCode wake = network_.AddWakeFd(disk_->completion_event_fd());
    if (wake != kErrSuccess) return wake;
    // The download limit backs off while the disk cannot keep up.
    network_.SetDiskThread(disk_.get());
    std::lock_guard lock(EngineLock);
    engine_ = std::make_unique<Engine>(*disk_, g_engine_config);
    // Peer connections of this engine live on this network thread, and so do the ones the
    // listener accepts.
    PeerWireAttach(*engine_, network_);
    return kErrSuccess;
}

void EngineRuntime::StartNetwork() {
    Engine* engine = engine_.get();
    network_.Start(
        [engine](uint32_t elapsed_ms, bool second) { EngineTick(*engine, elapsed_ms, second); });
}

void EngineRuntime::Shutdown(const std::function<void()>& save_resume) {
    if (!engine_) return;
    RunShutdownSteps([this] { return EngineShutdownStep(*engine_); }, save_resume, SleepMs);
}

ShutdownSequence::ShutdownSequence(std::function<uint32_t()> step,
                                   std::function<void()> save_resume)
    : step_(std::move(step)), save_resume_(std::move(save_resume)) {}

bool ShutdownSequence::Step() {
    if (steps_ >= kShutdownMaxSteps) return true;
    ++steps_;
    uint32_t status = step_();
    // The last call counts as done whatever it says: a tracker that never answers must not
    // keep the program alive.
    if (steps_ == kShutdownMaxSteps) status = 0;
    if (!saved_ && (status & kShutdownDiskPending) == 0) {
        saved_ = true;
        if (save_resume_) save_resume_();
    }
    return status == 0;
}

int RunShutdownSteps(const std::function<uint32_t()>& step,
                     const std::function<void()>& save_resume,
                     const std::function<void(uint32_t)>& sleep_ms) {
    ShutdownSequence sequence(step, save_resume);
    while (!sequence.Step())
        sleep_ms(kShutdownStepMs);
    return sequence.steps();
}

}  // namespace kv
