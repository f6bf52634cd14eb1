// The engine's once-a-second sample of the global transfer rates for the Speed graph.
//
// The rates are the smoothed global averages of the network core's bandwidth state; the
// speed history hands them to the user interface.
//
// Threads: network thread, EngineLock held (the averages are guarded by it).
#pragma once

namespace kv {

class SpeedHistory;
struct Bandwidth;

void SpeedHistoryRecord(SpeedHistory& history, const Bandwidth& bandwidth);

}  // namespace kv
