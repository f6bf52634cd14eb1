/*
 * Pairs an engine with a network thread by installing an accept handler that turns accepted
 * sockets into the engine's peer connections.
 */
#include "peer/peer_wire.h"

#include "engine/engine.h"
#include "net/network_thread.h"
#include "peer/peer_connection.h"

namespace kv {

void PeerWireAttach(Engine& engine, NetworkThread& net) {
    // Clears the handler of any thread the engine was attached to before.
    PeerWireDetach(engine);
    engine.network = &net;
    net.SetAcceptHandler([&net, &engine](int handle, uint32_t address) {
        PeerConnectionAccept(net, engine, handle, address);
    });
}

void PeerWireDetach(Engine& engine) {
    if (engine.network) engine.network->SetAcceptHandler(nullptr);
    engine.network = nullptr;
}

}  // namespace kv
