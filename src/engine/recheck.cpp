/*
 * Rechecks torrent data one torrent at a time. TorrentRecheck marks a torrent Checking and claims
 * engine.recheck_running when it is free. CheckBegin sets the torrent's check_active and issues
 * reads once its storage is idle. Each CheckDone hashes one piece, records the result in the
 * picker and refills the read window through CheckIssue. When every piece has been issued and no
 * read is left in flight, CheckFinish settles the state and CheckRelease passes the recheck on
 * through CheckNextTorrent. CheckDeferredStep handles a holder that no completion will wake.
 */
#include "engine/recheck.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/file_priorities.h"
#include "engine/queue_manager.h"
#include "engine/torrent_disk.h"
#include "engine/torrent_state.h"

namespace kv {
namespace {

bool StorageIdle(const Torrent& t) {
    return t.storage->pending_requests.load(std::memory_order_relaxed) == 0;
}

// The holder's first reads go out once the storage has drained.
void CheckBegin(Engine& engine, Torrent& t) {
    // check_active keeps a holder from being started twice.
    if (t.check_active) return;
    t.check_active = true;
    if (StorageIdle(t)) CheckIssue(engine, t);
}

// Every piece has been read.
void CheckFinish(Engine& engine, Torrent& t) {
    TorrentCloseFiles(engine, t);
    TorrentApplyFilePriorities(engine, t, false);
    // After the part file sync that the priorities may have queued, so it knows which
    // files live there.
    if (TorrentIsFinished(t)) TorrentCreateEmptyFiles(engine, t);
    if (t.state & kStateStartAfterCheck) {
        // In this branch the Checking and DataChecked flags are not touched here.
        TorrentActivate(engine, t);
    } else {
        t.state &= static_cast<uint8_t>(~kStateChecking);
        t.state |= kStateDataChecked;
        // A queued torrent waits for the queue manager: have it look at the next second.
        if (t.state & kStateQueued) QueueKick(engine);
    }
    CheckRelease(engine, t);
}

bool IsMissingFileError(ErrorCode error) {
    return error == kErrFileNotFound || error == kErrPathNotFound || error == kErrNotFound;
}

}  // namespace

void TorrentRecheck(Engine& engine, Torrent& t) {
    // A running or already checking torrent is left as it is, so a second call in a row changes
    // nothing.
    if (t.state & (kStateRunning | kStateChecking)) return;
    t.picker.DropAllPartials();
    t.check_position = 0;
    // Every flag other than the two kept ones, Running, Paused and DataChecked among them, is
    // dropped.
    t.state =
        static_cast<uint8_t>(kStateChecking | (t.state & (kStateStartAfterCheck | kStateQueued)));
    // When another torrent holds the recheck, this one waits in Checking until CheckNextTorrent
    // reaches it.
    if (!engine.recheck_running) {
        engine.recheck_running = true;
        CheckBegin(engine, t);
    }
}

void CheckIssue(Engine& engine, Torrent& t) {
    const BlockGeometry& geometry = t.picker.geometry();
    // check_position is the next piece to read, so no piece is issued twice; the loop stops at
    // kMaxChecksInFlight reads or the last piece.
    while (t.checks_in_flight < kMaxChecksInFlight && t.check_position < t.piece_count) {
        const PieceIndex piece(t.check_position);
        auto request = TorrentDiskRequest(engine, t, DiskRequestKind::Check, CheckDone);
        request->offset = geometry.PieceOffset(piece);
        request->length = static_cast<int32_t>(geometry.PieceSize(piece));
        // extra1 carries the piece index back to CheckDone.
        request->extra1 = piece.value;
        engine.disk.Submit(std::move(request));
        ++t.check_position;
        ++t.checks_in_flight;
    }
}

void CheckDone(DiskRequest& request) {
    Torrent& t = RequestTorrent(request);
    Engine& engine = RequestEngine(request);
    const PieceIndex piece(static_cast<uint32_t>(request.extra1));
    --t.checks_in_flight;

    // The torrent left Checking while this read was out, so the result is dropped and only the
    // last returning read hands the recheck on.
    if (!(t.state & kStateChecking)) {
        if (t.checks_in_flight == 0 && t.check_active) CheckRelease(engine, t);
        return;
    }
    const ErrorCode error = request.error;
    bool good = false;
    if (error == kErrSuccess) {
        const Sha1Digest digest = request.hash.Final();
        good = std::memcmp(digest.data(), PieceDigest(t, piece.value).data(), kSha1Size) == 0;
    }
    // A missing file counts its pieces as missing; any other read error ends the check with an
    // error.
    if (good) {
        (void)t.picker.MarkHad(piece);
    } else if (error == kErrSuccess || IsMissingFileError(error)) {
        (void)t.picker.MarkMissing(piece);
    } else {
        // DataChecked is cleared so that partly checked data is not taken as checked.
        t.state &= static_cast<uint8_t>(~kStateDataChecked);
        TorrentSetErrorCode(engine, t, error, request.error_text);
        if (t.checks_in_flight == 0 && t.check_active) CheckRelease(engine, t);
        return;
    }
    CheckIssue(engine, t);
    // Reads still in flight will each come back to CheckDone; only the last completion, after the
    // final piece was issued, reaches CheckFinish.
    if (t.checks_in_flight > 0) return;
    CheckFinish(engine, t);
}

void CheckNextTorrent(Engine& engine) {
    for (const auto& t : engine.torrents) {
        if (t->state & kStateChecking) {
            engine.recheck_running = true;
            CheckBegin(engine, *t);
            return;
        }
    }
    engine.recheck_running = false;
}

void CheckRelease(Engine& engine, Torrent& t) {
    // Cleared before the scan because CheckBegin returns at once for a torrent whose flag is still
    // set.
    t.check_active = false;
    CheckNextTorrent(engine);
}

void CheckDeferredStep(Engine& engine) {
    if (!engine.recheck_running) return;
    for (const auto& t : engine.torrents) {
        // Torrents that do not hold the recheck, or still wait for reads, are skipped; their
        // completions drive them.
        if (!t->check_active || t->checks_in_flight > 0) continue;
        if (!(t->state & kStateChecking)) {
            CheckRelease(engine, *t);
        } else if (StorageIdle(*t)) {
            CheckIssue(engine, *t);
            // No read issued means every piece was already issued, for example with piece_count 0,
            // so the check finishes at once.
            if (t->checks_in_flight == 0) CheckFinish(engine, *t);
        }
        return;  // only one torrent holds the recheck
    }
}

uint32_t CheckProgress(const Torrent& t) {
    // The second test keeps the unsigned subtraction from wrapping. For example, 50 issued of 200
    // with 10 in flight gives (50 - 10) x 1000 / 200 = 200.
    if (t.piece_count == 0 || t.check_position < t.checks_in_flight) return 0;
    const uint64_t done = t.check_position - t.checks_in_flight;
    return static_cast<uint32_t>(done * 1000 / t.piece_count);
}

}  // namespace kv
