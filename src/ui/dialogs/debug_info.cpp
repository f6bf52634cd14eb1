/*
 * Gathers a handful of engine counters from the disk and network threads, formats them as
 * CRLF-separated lines and shows them in an information box.
 */
#include "ui/dialogs/debug_info.h"

#include <mutex>

#include "net/connection_limits.h"
#include "net/network_thread.h"
#include "os/engine_lock.h"
#include "storage/disk_thread.h"
#include "ui/toolkit/message_box.h"
#include "util/str_format.h"

namespace kv {

DebugCounters DebugCountersRead(DiskThread& disk, NetworkThread& net) {
    DebugCounters counters;
    // The disk batch size is read before EngineLock is taken, unlike the connection and buffer
    // counts.
    counters.disk_batch = static_cast<int>(disk.batch_size());
    // Words the network thread writes: read under the lock, as the status bar reads them.
    std::lock_guard lock(EngineLock);
    const ConnectionCounters& connections = GlobalConnectionCounters();
    counters.incoming = connections.incoming_connections;
    counters.outgoing = connections.outgoing_handshakes;
    counters.free_buffers = net.buffers().free_count();
    counters.allocated_buffers = net.buffers().allocated_count();
    return counters;
}

std::string DebugInfoText(const DebugCounters& counters) {
    // Buffers appear as free/allocated, so 12 free of 64 reads "Free network buffers: 12/64".
    return StrFormatDup(
        "Size of disk queue: %d\r\n# Incoming conns: %d\r\n# Outgoing conns: %d\r\nFree network "
        "buffers: %d/%d",
        counters.disk_batch, counters.incoming, counters.outgoing, counters.free_buffers,
        counters.allocated_buffers);
}

void ShowDebugInfo(DiskThread& disk, NetworkThread& net) {
    StdMessageBox(PromptButtons::kOk, PromptIcon::kInformation,
                  DebugInfoText(DebugCountersRead(disk, net)));
}

}  // namespace kv
