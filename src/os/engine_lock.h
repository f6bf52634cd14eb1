// EngineLock: the one re-entrant lock of the engine.
//
// It guards torrents, peers, sockets, the engine's configuration and everything the engine
// tick touches. The network thread holds it for each whole pass and releases it only while it
// waits; the user-interface thread takes it around every engine operation and while copying
// engine state into its snapshots. Locks of their own (the log store, the disk queue) are
// never held while it is taken.
#pragma once

#include <mutex>

namespace kv {

inline std::recursive_mutex EngineLock;

}  // namespace kv
