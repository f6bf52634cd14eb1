// The hand-over of an accepted connection that turned out to be an HTTP request to the
// embedded tracker, which answers announces on the peer port.
//
// The peer connection calls this with everything received so far still in its receive
// queue, and drops itself right after. The embedded tracker takes the socket's handle and
// those bytes into a connection of its own; until the tracker is part of the program, the
// request is left unanswered and the socket is closed with the peer connection.
//
// Threads: network thread, EngineLock held.
#pragma once

namespace kv {

class NetSocket;

void TrackerConnectionHandOver(NetSocket& from);

}  // namespace kv
