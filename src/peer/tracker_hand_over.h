// The hand-over of an accepted connection that turned out to be an HTTP request to the
// embedded tracker, which answers announces on the peer port.
//
// The peer connection calls this with everything received so far still in its receive
// queue, and drops itself right after: the socket, its state and those bytes move to a
// tracker connection of the program's tracker, and the peer connection is left without a
// socket, so dropping it closes nothing.
//
// Threads: network thread, EngineLock held.
#pragma once

#include <cstdint>

namespace kv {

class NetSocket;

// `address`: where the connection came from (IPv4, host order); the tracker records the
// announcing peer under it.
void TrackerConnectionHandOver(NetSocket& from, uint32_t address);

}  // namespace kv
