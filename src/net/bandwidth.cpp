#include "net/bandwidth.h"

#include "net/net_socket.h"
#include "net/socket_table.h"

namespace kv {

void BandwidthSecondUpdate(SocketTable& sockets, uint32_t /*ms*/) {
    for (int i = 0; i < sockets.size(); ++i) {
        RateMeter& m = sockets[i]->meter;
        m.send_credit -= m.sent;
        m.sent = 0;
        m.receive_credit -= m.received;
        m.received = 0;
    }
}

void BandwidthUploadPass(SocketTable& /*sockets*/, uint32_t /*ms*/) {}

void BandwidthDownloadPass(SocketTable& /*sockets*/, uint32_t /*ms*/) {}

}  // namespace kv
