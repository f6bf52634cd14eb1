#include "net/socket_table.h"

#include "net/net_socket.h"
#include "net/network_thread.h"

namespace kv {

void SocketTable::Add(NetSocket* socket) {
    socket->index = size();
    sockets_.push_back(socket);
}

void SocketTable::RemoveAt(int index) {
    NetSocket* last = sockets_.back();
    sockets_.pop_back();
    if (index < size()) {
        sockets_[static_cast<size_t>(index)] = last;
        last->index = index;
        // The socket now belongs to another event group: readiness it still holds must be
        // dispatched there.
        if (last->poll_events_ != 0) last->network().SignalGroup(index);
    }
}

}  // namespace kv
