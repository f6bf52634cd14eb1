// The engine's once-a-second sample of the global transfer rates for the Speed graph.
//
// The rates come from the global bandwidth meters of the network core, which hands them to
// the user interface through the speed history.
//
// Threads: network thread, EngineLock held.
#pragma once

namespace kv {

struct Engine;

void SpeedHistoryRecord(Engine& engine);

}  // namespace kv
