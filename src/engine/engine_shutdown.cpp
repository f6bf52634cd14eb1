/*
 * Runs one shutdown step under EngineLock. The first call, found by an exchange on shutting_down,
 * does the one-time teardown. Every call then drives the tracker stops and ORs in one status bit
 * for each kind of work still outstanding.
 */
#include "engine/engine_shutdown.h"

#include <mutex>

#include "engine/engine.h"
#include "engine/port_mapping.h"
#include "engine/torrent_peers.h"
#include "engine/tracker_client.h"
#include "os/engine_lock.h"

namespace kv {
namespace {

bool HasPendingRequests(const Torrent& t) {
    return t.storage->pending_requests.load(std::memory_order_relaxed) > 0;
}

}  // namespace

uint32_t EngineShutdownStep(Engine& engine) {
    std::lock_guard lock(EngineLock);
    // exchange returns the old value, so only the first call sees false and enters this block.
    if (!engine.shutting_down.exchange(true)) {
        UpnpShutdownStart(engine);
        for (const auto& t : engine.torrents) {
            PeersCloseAll(*t);
            t->state &= static_cast<uint8_t>(~kStateChecking);
        }
        engine.disk.Tick(true);
    }

    uint32_t status = 0;
    for (const auto& t : engine.torrents) {
        if (!TrackerStopStep(engine, *t)) status |= kShutdownTrackers;
        if (HasPendingRequests(*t)) status |= kShutdownDisk;
    }
    for (const auto& t : engine.removed) {
        if (HasPendingRequests(*t)) status |= kShutdownDisk;
    }
    if (!engine.removed.empty()) status |= kShutdownRemoved;
    if (UpnpOperationRunning()) status |= kShutdownUpnp;
    return status;
}

}  // namespace kv
