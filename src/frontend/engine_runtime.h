// The running engine of one process: the disk thread, the network thread and the Engine
// record, started in the start-up order and shut down in the exit order.
//
// Threads: made and driven by the front end's thread (the Qt main thread or the terminal
// program's main thread). From StartNetwork() on, the network thread runs EngineTick with
// EngineLock held on every pass; the front end takes EngineLock around everything it does with
// `engine`.
//
// Exit: Shutdown() calls EngineShutdownStep every 50 ms, at most 201 times, saves the resume
// file once at the first step whose result says the disk queue is empty, and returns. The
// threads are never joined: the process ends right after (the front end calls _exit), which
// is why the runtime lives for the whole process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/engine.h"
#include "net/network_thread.h"
#include "os/error_code.h"
#include "storage/disk_thread.h"

namespace kv {

class EngineRuntime {
  public:
    EngineRuntime();
    EngineRuntime(const EngineRuntime&) = delete;
    EngineRuntime& operator=(const EngineRuntime&) = delete;
    ~EngineRuntime();

    // Start-up step 7: the disk thread and its request queue.
    void StartDisk();
    // Start-up step 8: network start-up (engine clock, poller, buffers, resolver) and the
    // Engine record itself.
    [[nodiscard]] ErrorCode InitNetwork();
    // Start-up step 14: the network thread, which runs the engine tick from now on.
    void StartNetwork();

    // The exit: stop announces, disk flush, UPnP removal, with the bounded number of steps.
    // `save_resume` is called once, when no disk request is pending any more.
    void Shutdown(const std::function<void()>& save_resume);

    Engine& engine() { return *engine_; }
    NetworkThread& network() { return network_; }
    DiskThread& disk() { return *disk_; }
    bool started() const { return engine_ != nullptr; }

  private:
    std::unique_ptr<DiskThread> disk_;
    NetworkThread network_;
    std::unique_ptr<Engine> engine_;
};

// Steps of the exit, exposed for tests: how many EngineShutdownStep calls at most, how far
// apart, and the bit that says disk requests are still pending.
inline constexpr int kShutdownMaxSteps = 201;
inline constexpr uint32_t kShutdownStepMs = 50;
inline constexpr uint32_t kShutdownDiskPending = 2;

// The exit one step at a time, for a front end that must keep answering between steps (the
// desktop program runs one step per timer tick, 50 ms apart). Step() makes one
// EngineShutdownStep-like call through `step`, calls `save_resume` once at the first result
// without the disk bit, and returns true once the exit is complete: the result was 0, or this
// was the last allowed step, whose result counts as 0.
class ShutdownSequence {
  public:
    ShutdownSequence(std::function<uint32_t()> step, std::function<void()> save_resume);
    bool Step();
    int steps() const { return steps_; }
    bool saved() const { return saved_; }

  private:
    std::function<uint32_t()> step_;
    std::function<void()> save_resume_;
    int steps_ = 0;
    bool saved_ = false;
};

// Runs the exit loop over any step function; returns the number of steps taken.
int RunShutdownSteps(const std::function<uint32_t()>& step,
                     const std::function<void()>& save_resume,
                     const std::function<void(uint32_t)>& sleep_ms);

}  // namespace kv
