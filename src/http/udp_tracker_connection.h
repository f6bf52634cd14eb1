// UdpTrackerConnection: one UDP tracker exchange in flight, a datagram socket of the network
// thread (see udp_tracker_client.h for the caller's side).
//
// protocol_state: parse the URL and find the address (through the resolver for a name),
// connect the socket and send the first datagram, then feed what arrives and the passing
// seconds to the exchange until it is done. The socket's timer ticks every second from the
// start, so the look-up counts against the same deadline as the rounds.
#pragma once

#include <memory>
#include <string>

#include "http/udp_tracker_client.h"
#include "net/net_socket.h"

namespace kv {

enum UdpTrackerState : uint16_t {
    kUdpTrackerStart = 0,
    kUdpTrackerConnect = 1,   // the address is known
    kUdpTrackerExchange = 2,  // datagrams go back and forth
    kUdpTrackerFailed = 3,    // the socket or the look-up failed
};

// The largest datagram read whole; a reply announcing 1,000 peers fits with room to spare.
inline constexpr size_t kUdpMaxDatagram = 8192;

class UdpTrackerConnection : public NetSocket {
  public:
    UdpTrackerConnection(NetworkThread& net, const UdpTrackerRequest& request, void* user,
                         UdpTrackerCompletion completion);

    bool Process() override;
    void OnTimer() override;

  private:
    static void LookedUp(void* user, uintptr_t extra, ErrorCode error, const std::string& name,
                         uint32_t address);
    void Step();
    void ReadDatagrams(uint32_t now);
    void SendNow(const std::vector<uint8_t>& datagram);
    void Complete();

    std::string url_;
    std::string host_;
    uint16_t port_ = 0;
    uint32_t address_ = 0;
    uint32_t started_;
    UdpTrackerExchange exchange_;
    void* user_;
    UdpTrackerCompletion completion_;
};

}  // namespace kv
