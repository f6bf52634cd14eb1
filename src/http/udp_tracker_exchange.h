// UdpTrackerExchange: one announce or scrape with a UDP tracker, as a state machine that is
// handed the time instead of reading a clock, so every wait can be tested without waiting.
//
// The request needs a connection id, which the tracker hands out to an address that proved
// it receives (the connect round). An id is used for 60 seconds from its arrival and then
// asked for again; the tracker keeps accepting it for two minutes, so a retransmission
// within the minute is still good. Ids are kept per tracker endpoint in UdpConnectionIds, so
// the announces of many torrents to one tracker take one round each.
//
// A datagram that is not answered is sent again after 15 * 2^n seconds, n counting the sends
// of the exchange (at most 8). The whole exchange ends within kUdpTrackerDeadlineMs, the
// bound of an HTTP request, with "offline (timed out)" when nothing usable came.
//
// Each request carries a fresh random transaction id; retransmissions keep it, so a late
// answer to an earlier send still counts. Replies with another id are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/udp_tracker_packet.h"

namespace kv {

inline constexpr uint32_t kUdpRetransmitBaseMs = 15000;
inline constexpr uint32_t kUdpMaxRetransmitShift = 8;
inline constexpr uint32_t kUdpConnectionIdLifetimeMs = 60000;
inline constexpr uint32_t kUdpTrackerDeadlineMs = 120000;
// Endpoints whose connection ids are remembered at most.
inline constexpr size_t kUdpMaxConnectionIds = 1024;

// A tracker endpoint: IPv4 address (host order) and port.
inline uint64_t UdpEndpoint(uint32_t address, uint16_t port) {
    return (uint64_t{address} << 16) | port;
}

// Connection ids by endpoint, with the time (ms) each arrived.
class UdpConnectionIds {
  public:
    // The endpoint's id when it arrived less than kUdpConnectionIdLifetimeMs before now.
    bool Fresh(uint64_t endpoint, uint32_t now, uint64_t* id, uint32_t* obtained) const;
    void Store(uint64_t endpoint, uint64_t id, uint32_t now);
    void Forget(uint64_t endpoint) { ids_.erase(endpoint); }
    size_t size() const { return ids_.size(); }

  private:
    struct Entry {
        uint64_t id;
        uint32_t obtained;
    };
    std::unordered_map<uint64_t, Entry> ids_;
};

struct UdpTrackerResult {
    std::string error;  // the exchange failed (no answer, refused, invalid): why
    UdpReply reply;     // otherwise the tracker's answer: announce, scrape or error
};

class UdpTrackerExchange {
  public:
    using Random = uint32_t (*)();

    // `action` is kAnnounce or kScrape; a scrape uses only the info hash of `fields`.
    UdpTrackerExchange(UdpAction action, const UdpAnnounceFields& fields, UdpConnectionIds& ids,
                       Random random);

    // The endpoint is known: the first datagram to send.
    std::vector<uint8_t> Begin(uint64_t endpoint, uint32_t now);
    // A datagram arrived; returns what to send next (the request after the connect round),
    // else nothing.
    std::vector<uint8_t> OnDatagram(std::span<const uint8_t> datagram, uint32_t now);
    // Time passed; returns a retransmission when one is due, else nothing. Ends the exchange
    // at its deadline.
    std::vector<uint8_t> OnClock(uint32_t now);
    // Ends the exchange with a transport failure (the socket's error, a failed look-up).
    void Fail(std::string error);

    bool done() const { return phase_ == Phase::kDone; }
    const UdpTrackerResult& result() const { return result_; }
    // When the next retransmission or the deadline is due (ms, clock of the calls).
    uint32_t next_due() const;
    uint32_t sends() const { return sends_; }

  private:
    enum class Phase : uint8_t { kIdle, kConnecting, kRequesting, kDone };

    std::vector<uint8_t> Send(uint32_t now);
    std::vector<uint8_t> StartRequest(uint32_t now);
    std::vector<uint8_t> StartConnect(uint32_t now);
    void Finish(UdpReply reply);

    UdpAction action_;
    UdpAnnounceFields fields_;
    UdpConnectionIds& ids_;
    Random random_;
    Phase phase_ = Phase::kIdle;
    uint64_t endpoint_ = 0;
    uint64_t connection_id_ = 0;
    uint32_t id_obtained_ = 0;
    uint32_t transaction_id_ = 0;
    uint32_t started_ = 0;
    uint32_t last_send_ = 0;
    uint32_t shift_ = 0;  // n of the wait after the last send
    uint32_t sends_ = 0;
    UdpTrackerResult result_;
};

}  // namespace kv
