// The tests' hand-off of accepted connections, as the program's start-up defines it.
#include "net/incoming_connection.h"
#include "peer/peer_wire.h"

namespace kv {

void IncomingConnectionCreate(NetworkThread& net, int handle, uint32_t address) {
    PeerWireAccept(net, handle, address);
}

}  // namespace kv
