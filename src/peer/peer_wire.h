// Which engine a network thread's peer connections work for.
//
// The program attaches its one engine to its network thread at start-up, before the thread
// runs; from then on the engine dials out through that thread, and connections accepted by
// the listener of that thread become peer connections of that engine (the attachment is the
// thread's accept handler). Tests may attach several engines, each to a network thread of
// its own.
//
// Threads: EngineLock held (or before the network thread starts).
#pragma once

namespace kv {

struct Engine;
class NetworkThread;

void PeerWireAttach(Engine& engine, NetworkThread& net);
// Forgets the pairing; the engine makes no more connections.
void PeerWireDetach(Engine& engine);

}  // namespace kv
