#include "peer/peer_wire.h"

#include <utility>
#include <vector>

#include "engine/engine.h"
#include "os/socket.h"
#include "peer/peer_connection.h"

namespace kv {
namespace {

std::vector<std::pair<NetworkThread*, Engine*>>& Attached() {
    static std::vector<std::pair<NetworkThread*, Engine*>> pairs;
    return pairs;
}

}  // namespace

void PeerWireAttach(Engine& engine, NetworkThread& net) {
    PeerWireDetach(engine);
    engine.network = &net;
    Attached().emplace_back(&net, &engine);
}

void PeerWireDetach(Engine& engine) {
    auto& pairs = Attached();
    std::erase_if(pairs, [&](const auto& pair) { return pair.second == &engine; });
    engine.network = nullptr;
}

void PeerWireAccept(NetworkThread& net, int handle, uint32_t address) {
    for (const auto& [thread, engine] : Attached()) {
        if (thread == &net) {
            PeerConnectionAccept(net, *engine, handle, address);
            return;
        }
    }
    SocketClose(handle, false);
}

}  // namespace kv
