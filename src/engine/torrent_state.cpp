#include "engine/torrent_state.h"

#include "engine/choker.h"
#include "engine/engine.h"
#include "engine/peer_connect.h"
#include "engine/queue_manager.h"
#include "engine/recheck.h"
#include "engine/resume_file.h"
#include "engine/torrent_disk.h"
#include "engine/torrent_peers.h"
#include "engine/tracker_client.h"
#include "util/log_store.h"

namespace kv {
namespace {

// The data a DataChecked torrent relies on must still be there. True to go on; otherwise
// the torrent is in Error. With prealloc_space the files get their full size first.
bool PrepareCheckedData(Engine& engine, Torrent& t) {
    if (!TorrentHasMetadata(t)) return true;  // no files before the metadata
    if (const std::optional<std::string> missing =
            t.storage->MissingData(t.picker.have().Bytes(), t.piece_length)) {
        // Which file is gone tells the user what to put back before the recheck.
        TorrentSetError(engine, t, std::string(kFilesMissingText) + " Missing: " + *missing);
        return false;
    }
    if (engine.config.prealloc_space) TorrentAllocate(engine, t);
    return true;
}

}  // namespace

void TorrentStart(Engine& engine, Torrent& t) {
    // A paused torrent that still runs comes back as Resume brings it back: its peers get a
    // choke round and its interest now, not at the next round ten seconds on.
    if ((t.state & kStateRunning) && (t.state & kStatePaused)) TorrentUnpause(engine, t);
    t.state &= static_cast<uint8_t>(~(kStatePaused | kStateError));
    t.state |= kStateQueued;
    if (!(t.state & kStateRunning)) {
        if (t.state & kStateChecking) {
            // The queue manager starts it once the check is done.
            t.state &= static_cast<uint8_t>(~kStateStartAfterCheck);
        } else if (t.state & kStateDataChecked) {
            if (!PrepareCheckedData(engine, t)) return;
        } else {
            TorrentRecheck(engine, t);
        }
    }
    QueueKick(engine);
}

void TorrentForceStart(Engine& engine, Torrent& t) {
    if (t.state & kStateQueued) {
        t.state &= static_cast<uint8_t>(~kStateQueued);
        QueueKick(engine);
    }
    if (t.state & kStateRunning) {
        if (t.state & kStatePaused) TorrentUnpause(engine, t);
        return;
    }
    t.state &= static_cast<uint8_t>(~(kStateError | kStatePaused));
    if (t.state & kStateChecking) {
        t.state |= kStateStartAfterCheck;
    } else if (t.state & kStateDataChecked) {
        if (!PrepareCheckedData(engine, t)) return;
        TorrentActivate(engine, t);
    } else {
        t.state |= kStateStartAfterCheck;
        TorrentRecheck(engine, t);
    }
}

void TorrentActivate(Engine& engine, Torrent& t) {
    t.state = static_cast<uint8_t>(kStateRunning | kStateDataChecked | (t.state & kStateQueued));
    t.start_time = EngineNow32();
    t.uploaded_at_start = t.uploaded;
    t.downloaded_at_start = t.downloaded;
    t.picker.LeaveEndGame();
    t.job_flags |= kJobBelowSeedingGoal;
    t.choke_counter = 0;
    t.optimistic_counter = 0;
    // The slot count is known from the start, so the first interested peers are unchoked as
    // they come rather than at the first round, ten seconds on.
    ChokeRound(t, nullptr);
    (void)t.picker.TakeInterestDirty();
    // A seeding torrent reports started again; one that completed while stopped (only
    // started had been acknowledged) reports completed first.
    const bool only_started = t.tracker_mode == kTrackerStartedReported;
    t.tracker_mode = (!TorrentIsComplete(t) || only_started) ? 0 : kTrackerCompletedReported;
    // Peers it already knows (given by hand, or from before a stop) are dialled now rather
    // than at the next second, and the tracker is asked now for more.
    ConnectStep(engine, t);
    TrackerActivated(engine, t);
}

void TorrentStop(Engine& engine, Torrent& t) {
    const bool was_running = t.state & kStateRunning;
    if (was_running) {
        PeersCloseAll(t);
        TorrentCloseFiles(engine, t);
    } else if (t.state & kStateChecking) {
        TorrentCloseFiles(engine, t);
    }
    t.state &= static_cast<uint8_t>(
        ~(kStateRunning | kStateChecking | kStateStartAfterCheck | kStatePaused | kStateQueued));
    // Saved after the flags change, so that the file records the stop.
    if (was_running) ResumeSaveSoon(engine);
    // A recheck that still waited for the disk before its first read hands over now; one
    // with reads in flight hands over when the last of them returns.
    if (t.check_active && t.checks_in_flight == 0) CheckRelease(engine, t);
}

void TorrentPause(Engine& engine, Torrent& t) {
    (void)engine;
    if ((t.state & kStateRunning) && !(t.state & kStatePaused)) {
        t.picker.MarkInterestDirty();
        PeersChokeAll(t);
        t.state |= kStatePaused;
    } else if ((t.state & kStateQueued) && !(t.state & kStateRunning)) {
        t.state |= kStatePaused;
    }
}

void TorrentUnpause(Engine& engine, Torrent& t) {
    (void)engine;
    t.state &= static_cast<uint8_t>(~kStatePaused);
    if (!(t.state & kStateRunning)) return;
    t.choke_counter = 0;
    ChokeRound(t, nullptr);
    OptimisticRotate(t);
    t.picker.MarkInterestDirty();
}

void TorrentSetError(Engine& engine, Torrent& t, const std::string& text) {
    // The status shows only the latest error; the log keeps each one with its torrent.
    LogLine("%s: Error: %s", TorrentLogName(t).c_str(), text.c_str());
    TorrentStop(engine, t);
    t.error_text = text;
    t.state |= kStateError;
    if (!t.removed) engine.events.Post({EngineEventKind::kError, t.serial});
}

void TorrentSetErrorCode(Engine& engine, Torrent& t, ErrorCode code, const std::string& text) {
    if (code == kErrInvalidData) t.state &= static_cast<uint8_t>(~kStateDataChecked);
    TorrentSetError(engine, t, text.empty() ? ErrorText(code) : text);
}

void TorrentSetBandwidthPriority(Torrent& t, uint8_t value) {
    const uint8_t priority = value > 2 ? 2 : value;
    if (priority == t.bandwidth_priority) return;
    t.bandwidth_priority = priority;
    PeersRecomputeBandwidth(t);
}

void TorrentsPauseAll(Engine& engine) {
    for (const auto& t : engine.torrents)
        TorrentPause(engine, *t);
}

void TorrentsUnpauseAll(Engine& engine) {
    for (const auto& t : engine.torrents)
        TorrentUnpause(engine, *t);
}

}  // namespace kv
