/*
 * Maps a row's state flags and its progress in thousandths to the string number of its status text
 * and to the index of its status image. Both functions test the flags in the same priority order:
 * error first, then checking, then the combinations of running, paused and queued. At that point
 * only the progress decides between the downloading and the seeding variant.
 */
#include "ui/torrent_list/torrent_list_status.h"

#include "engine/torrent.h"

namespace kv {

int TorrentStatusString(uint8_t state, uint32_t progress) {
    const bool complete = progress >= 1000;
    if (state & kStateError) return kStrStatusError;
    if (state & kStateChecking) return kStrStatusChecked;
    if (state & kStateRunning) {
        if (state & kStatePaused) return kStrStatusPaused;
        // A running torrent that is also queued is the normal case; running without the queued
        // flag is shown as forced.
        if (state & kStateQueued) return complete ? kStrStatusSeeding : kStrStatusDownloading;
        return complete ? kStrStatusSeedingForced : kStrStatusDownloadingForced;
    }
    if (state & kStatePaused) return kStrStatusPaused;
    if (complete) return (state & kStateQueued) ? kStrStatusQueuedSeed : kStrStatusFinished;
    return (state & kStateQueued) ? kStrStatusQueued : kStrStatusStopped;
}

int TorrentStatusIcon(uint8_t state, uint32_t progress, bool tracker_failed) {
    const bool complete = progress >= 1000;
    if (state & kStateError) return kStatusIconError;
    if (state & kStateChecking) return kStatusIconInactive;
    if ((state & kStateRunning) && (state & kStatePaused)) return kStatusIconPaused;
    if (state & kStateRunning) {
        const int icon = complete ? kStatusIconSeeding : kStatusIconDownloading;
        // The tracker-failed images sit 4 after their plain ones: downloading 0 becomes 4 and
        // seeding 1 becomes 5.
        return tracker_failed ? icon + 4 : icon;
    }
    if (state & kStateQueued) return complete ? kStatusIconQueuedSeed : kStatusIconQueued;
    return complete ? kStatusIconFinished : kStatusIconInactive;
}

}  // namespace kv
