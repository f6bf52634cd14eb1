// The hand-off of an accepted connection from the listener to the peer wire code.
//
// The listener accepts, screens the address and counts the connection; what the connection
// becomes is decided from its first bytes by the peer connection: a peer, or an HTTP request
// that goes on to the embedded tracker. The peer wire code defines this function; the network
// core only calls it.
#pragma once

#include <cstdint>

namespace kv {

class NetworkThread;

// Takes over `handle`, a connected TCP socket (non-blocking, close-on-exec) that the listener
// accepted from `address` (IPv4, host order). It must make a socket object of `net` that
// adopts the handle, or close the handle.
//
// Runs on the network thread under EngineLock, while the listener dispatches its events: it
// may create and register sockets, but must not remove any.
void IncomingConnectionCreate(NetworkThread& net, int handle, uint32_t address);

}  // namespace kv
