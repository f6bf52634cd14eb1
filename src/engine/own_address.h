// Our own listening address, so that we never dial ourselves.
//
// A tracker lists everyone in the swarm, us included, and a dial to ourselves costs a
// connection, a handshake and a log line before our own peer id gives it away. The addresses
// that are ours are learnt as they show: the address the listener is bound to, the local end
// of every peer connection, and the sender of an incoming handshake that carries our own
// peer id. A record at one of them on our listening port (or the router's mapped port) is
// never dialled.
//
// Threads: EngineLock held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

struct Engine;

// The addresses kept at most; the oldest goes first.
inline constexpr size_t kMaxOwnAddresses = 16;

// `address` (host order) is one of ours; 0 is ignored.
void OwnAddressLearn(Engine& engine, uint32_t address);

// Whether address:port is where we listen.
bool IsOwnListenAddress(const Engine& engine, uint32_t address, uint16_t port);

}  // namespace kv
