// EngineLock: the one re-entrant lock of the engine.
//
// It guards torrents, peers, sockets, the engine's configuration and everything the engine
// tick touches. The network thread holds it for a whole pass of its loop and lets go only
// while it waits for socket events; the user-interface thread takes it before reading or
// changing engine state. It is re-entrant because engine operations call each other freely.
// The log store and the disk queue have locks of their own that are never held while this
// one is taken.
#pragma once

#include <mutex>

namespace kv {

std::recursive_mutex& EngineLock();

}  // namespace kv
