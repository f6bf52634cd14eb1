// The debug information box: a few of the engine's internal counters.
//
// UI thread.
#pragma once

#include <string>

namespace kv {

class DiskThread;
class NetworkThread;

struct DebugCounters {
    int disk_batch = 0;  // requests in the disk thread's last batch
    int incoming = 0;    // connections accepted since start-up
    int outgoing = 0;    // outgoing handshakes completed since start-up
    int free_buffers = 0;
    int allocated_buffers = 0;
};

// Read under EngineLock.
DebugCounters DebugCountersRead(DiskThread& disk, NetworkThread& net);
std::string DebugInfoText(const DebugCounters& counters);

// Shows the text in the program's message box.
void ShowDebugInfo(DiskThread& disk, NetworkThread& net);

}  // namespace kv
