// TrackerConnection: one HTTP request to the embedded tracker on the peer port.
//
// An accepted connection starts as a peer connection; when its first bytes spell an HTTP
// request, the peer connection hands its socket over (TrackerConnectionTakeOver) and drops
// itself. The tracker connection reads one request, sends the answer of EmbeddedTracker (or
// "invalid request") and closes once it is sent; a socket error closes it at once.
//
// Bounds, because anyone who reaches the peer port can open these:
//   - a connection lives at most kTrackerConnectionTimeout seconds (a request that stalls
//     half-way times out like a peer that never hand-shakes);
//   - the request line and headers take at most TrackerRequest::kMaxBytes, and the receive
//     queue never holds more than that;
//   - at most kMaxTrackerConnections exist at once; a new one closes the oldest.
// So the connections hold at most 32 * (8 KiB received + one reply of at most 50 peers,
// under 4 KiB) at any time. They are not peers and take no place under conns_globally.
//
// Protocol states: 0 request line, 2 headers, 4 error (after a socket error: close now).
//
// Threads: network thread, EngineLock held.
#pragma once

#include <cstdint>

#include "http/tracker_request.h"
#include "net/net_socket.h"

namespace kv {

class EmbeddedTracker;

inline constexpr int kMaxTrackerConnections = 32;
inline constexpr uint16_t kTrackerConnectionTimeout = 30;

class TrackerConnection final : public NetSocket {
  public:
    static constexpr uint16_t kRequestLine = 0;
    static constexpr uint16_t kHeaders = 2;
    static constexpr uint16_t kError = 4;

    TrackerConnection(NetworkThread& net, EmbeddedTracker& tracker, uint32_t address);

    void Destroy(bool delete_self) override;
    void OnTimer() override;
    bool OnData() override;

    uint32_t remote_address() const { return address_; }

  private:
    void Finish(std::string_view reply);
    void Unlist();

    EmbeddedTracker& tracker_;
    uint32_t address_;
    TrackerRequest request_;
    bool listed_ = false;

    friend TrackerConnection* TrackerConnectionTakeOver(NetSocket& from, uint32_t address,
                                                        EmbeddedTracker& tracker);
};

// Moves the socket of `from` (an accepted connection, with everything it has received) into
// a new registered TrackerConnection that answers from `tracker`. `from` is left without a
// socket; the caller drops it in the same processing step.
TrackerConnection* TrackerConnectionTakeOver(NetSocket& from, uint32_t address,
                                             EmbeddedTracker& tracker);

// Tracker connections that exist now.
int TrackerConnectionCount();

}  // namespace kv
