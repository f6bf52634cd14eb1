// A torrent's status in the torrent list: the text shown in the Status column and the image
// of the status strip shown beside its name.
//
// Both are decided from a row's copied state flags, its progress and its tracker flag alone,
// so the list never reads the engine to paint them. Texts are UI string numbers (read with
// Str); the error and the check texts are formatted from their string with the row's own
// values when the row is built.
//
// Threads: any (pure functions).
#pragma once

#include <cstdint>

namespace kv {

// UI string numbers of the status texts.
inline constexpr int kStrStatusChecked = 308;  // "Checked %:.1d%%"
inline constexpr int kStrStatusDownloading = 309;
inline constexpr int kStrStatusError = 310;  // "Error: %s"
inline constexpr int kStrStatusFinished = 311;
inline constexpr int kStrStatusDownloadingForced = 312;
inline constexpr int kStrStatusSeedingForced = 313;
inline constexpr int kStrStatusPaused = 314;
inline constexpr int kStrStatusQueued = 315;
inline constexpr int kStrStatusQueuedSeed = 316;
inline constexpr int kStrStatusSeeding = 317;
inline constexpr int kStrStatusStopped = 318;

// Images of the status strip (ten images, 16 pixels wide).
inline constexpr int kStatusIconDownloading = 0;
inline constexpr int kStatusIconSeeding = 1;
inline constexpr int kStatusIconInactive = 2;  // checking, or stopped and not complete
inline constexpr int kStatusIconPaused = 3;
inline constexpr int kStatusIconDownloadingTrackerFailed = 4;
inline constexpr int kStatusIconSeedingTrackerFailed = 5;
inline constexpr int kStatusIconError = 6;
inline constexpr int kStatusIconFinished = 7;
inline constexpr int kStatusIconQueued = 8;
inline constexpr int kStatusIconQueuedSeed = 9;
inline constexpr int kStatusIconCount = 10;

// The string number of the status text; progress in thousandths (1000 = complete).
int TorrentStatusString(uint8_t state, uint32_t progress);

// The status image; tracker_failed: the torrent's first tier fails, or it has none.
int TorrentStatusIcon(uint8_t state, uint32_t progress, bool tracker_failed);

}  // namespace kv
