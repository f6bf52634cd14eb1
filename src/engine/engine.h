// Engine: the state that drives every torrent.
//
// Design note.
// - One Engine record holds the engine's global state: the torrent list (in the order of
//   adding), the removed list (torrents that wait for their disk requests and stop
//   announces), the shutting-down mark, the minute counter, the recheck-running mark, the
//   queue manager's counters and the EngineEvent queue. The program has one Engine; it is
//   passed by reference to every engine operation, never looked up.
// - Threads and lock: EngineTick runs on the network thread, the commands (start, stop,
//   remove, ...) on the user-interface thread; both with EngineLock (os/engine_lock.h) held,
//   so each sees the other's changes whole. Nothing in the engine ever waits for another
//   thread while holding the lock: work that must wait for the disk thread (deleting a
//   removed torrent's files, a recheck's first reads) is recorded and finished by a later
//   EngineTick once the storage's pending request count is 0.
// - The disk thread: the engine creates and submits requests; their completions run from
//   DiskThread::DeliverCompletions, which EngineTick calls first, on the network thread with
//   EngineLock held. The disk thread takes EngineLock only to update a storage's paths after
//   a move (installed by the Engine's constructor).
// - The front end reads engine state under EngineLock and learns about finished and failed
//   torrents through `events` (engine_event.h).
// - Units: engine time in whole UTC seconds (64-bit here, 32-bit in stored fields), elapsed
//   time in milliseconds, bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_event.h"
#include "engine/queue_manager.h"
#include "engine/resume_writer.h"
#include "engine/torrent.h"
#include "http/http_client.h"
#include "http/udp_tracker_client.h"
#include "net/engine_clock.h"
#include "settings/engine_config.h"
#include "storage/disk_thread.h"
#include "util/identifiers.h"

namespace kv {

class NetworkThread;

using TorrentList = std::vector<std::unique_ptr<Torrent>>;

// Engine constants of the tick.
inline constexpr uint32_t kChokeRoundSeconds = 10;
inline constexpr uint32_t kOptimisticSeconds = 30;
inline constexpr uint32_t kMinuteSeconds = 60;
inline constexpr uint32_t kPeerIdleSeconds = 300;
inline constexpr uint8_t kMaxChecksInFlight = 32;

struct Engine;

// How an engine's tracker requests go out (tracker_client.h). Returns false when no request
// was started; then the completion never runs.
using TrackerSender = bool (*)(Engine& engine, const std::string& url, void* user,
                               HttpCompletion completion);

// The same for requests to udp:// trackers (http/udp_tracker_client.h).
using UdpTrackerSender = bool (*)(Engine& engine, const UdpTrackerRequest& request, void* user,
                                  UdpTrackerCompletion completion);

struct Engine {
    // Installs EngineLock as the lock the disk thread takes after a move.
    Engine(DiskThread& disk_thread, EngineConfig& engine_config);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Destroys every torrent. The disk thread must have no request of theirs left (deliver
    // or drop them first: DiskThread's destructor drops what was not delivered).
    ~Engine();

    DiskThread& disk;
    EngineConfig& config;
    // The network thread whose sockets the torrents' peer connections are. Set once before
    // the thread runs (PeerWireAttach, peer/peer_wire.h); null while the engine has no
    // network (no connection is then made).
    NetworkThread* network = nullptr;
    // Null: HttpGet on `network` (nothing is sent while there is none). Tests put a sender here
    // that records the requests and answers them by calling the completion themselves.
    TrackerSender tracker_sender = nullptr;
    // Null: UdpTrackerSend on `network`. Tests record and answer here as above.
    UdpTrackerSender udp_tracker_sender = nullptr;
    // This run's peer id, sent in every handshake (made at start-up).
    PeerId peer_id{};
    // Addresses seen to be ours (own_address.h).
    std::vector<uint32_t> own_addresses;
    // Where the resume file is saved (set at start-up); empty: nothing is saved.
    std::string resume_path;
    // While a ResumeSaveBatch lives (depth above 0), the saves asked for are gathered into one.
    int resume_batch_depth = 0;
    bool resume_save_pending = false;
    // Writes the resume file's snapshots outside EngineLock, newest last.
    ResumeWriter resume_writer;

    TorrentList torrents;
    TorrentList removed;
    // Storages replaced while disk requests may still name them (a magnet link's torrent
    // gets its real storage with its metadata); freed by the tick once idle.
    std::vector<std::unique_ptr<FileStorage>> retired_storages;

    // Set once by the first EngineShutdownStep; the front end may read it without the lock.
    std::atomic<bool> shutting_down{false};
    uint32_t minute_counter = 0;
    // A torrent holds the recheck (check_active); others in Checking wait in list order.
    bool recheck_running = false;
    QueueManagerState queue;

    EngineEventQueue events;
};

// Engine time, 64-bit, as the tick and the commands see it.
inline int64_t EngineNow() {
    return EngineTimeNow();
}
// The same cut to the 32 bits that records store.
inline uint32_t EngineNow32() {
    return static_cast<uint32_t>(EngineTimeNow());
}

}  // namespace kv
