// The bandwidth duties of the network loop.
//
// The loop runs the upload and download passes every time at least 200 ms have passed, with
// the milliseconds since the previous pass, and the second update once a second with the
// milliseconds since the previous one. All three run on the network thread under
// EngineLock.
//
// For now no limit is handed out: every meter stays unlimited, and the second update only
// rebases the credits and clears the per-second counters.
#pragma once

#include <cstdint>

namespace kv {

class SocketTable;

void BandwidthSecondUpdate(SocketTable& sockets, uint32_t ms);
void BandwidthUploadPass(SocketTable& sockets, uint32_t ms);
void BandwidthDownloadPass(SocketTable& sockets, uint32_t ms);

}  // namespace kv
