// EngineEvent: the engine's notices to the main window, and the queue that carries them.
//
// The engine never calls into the user interface. When a torrent finishes (kind 1) or stops
// with an error (kind 2) it posts an event here; the front end drains the queue on its own
// thread and handles each event there.
//
// An event names its torrent by the torrent's serial, a 64-bit number given once per process
// and never reused, not by its address: an address can come back for a torrent added later,
// a serial cannot. The front end looks the serial up with TorrentFindBySerial under
// EngineLock and ignores an event whose torrent is gone. Kinds of 256 and above are reserved
// and ignored by the front end.
//
// Threads: Post runs on the network thread or the user-interface thread, usually with
// EngineLock held; Drain runs on the front end's thread, with or without EngineLock. The
// queue has its own lock, held only to move events in or out. The optional wake function is
// called by Post on the posting thread after the lock is let go, once per event, so it must
// only post a wake-up (a queued call onto the front end's thread) and return; it must not
// take EngineLock or drain the queue itself.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kv {

enum class EngineEventKind : uint32_t {
    kFinished = 1,  // every wanted piece is had
    kError = 2,     // the torrent stopped with an error
};

struct EngineEvent {
    EngineEventKind kind = EngineEventKind::kFinished;
    uint64_t torrent_serial = 0;

    friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

class EngineEventQueue {
  public:
    using WakeFunction = std::function<void()>;

    void Post(EngineEvent event);
    // Every event posted so far, oldest first; the queue is empty afterwards.
    std::vector<EngineEvent> Drain();
    // The front end's wake-up; an empty function unregisters it.
    void SetWakeFunction(WakeFunction wake);

  private:
    std::mutex mutex_;
    std::vector<EngineEvent> events_;
    WakeFunction wake_;
};

}  // namespace kv
