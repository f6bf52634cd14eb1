// The UDP tracker client: announces and scrapes to "udp://host:port[/...]" trackers, each in
// its own socket of the network thread (see udp_tracker_exchange.h for the protocol's
// rounds, waits and bounds).
//
// The host name goes through the resolver thread as an HTTP request's does; the socket is
// connected to the tracker's address, so datagrams from anywhere else never reach it and a
// port with nobody listening fails at once ("connection refused") instead of at the deadline.
// No proxy is used: the proxy kinds carry TCP only, and peers are dialled directly anyway.
//
// Completion(user, result), called exactly once on the network thread with EngineLock held:
// result.error names a failure ("invalid url", "hostname not found", "offline (timed out)",
// a socket error, "Tracker sending invalid data."); otherwise result.reply is the tracker's
// announce, scrape or error answer.
//
// Threads: UdpTrackerSend is called on the network thread or with EngineLock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/udp_tracker_exchange.h"

namespace kv {

class NetworkThread;

using UdpTrackerCompletion = void (*)(void* user, const UdpTrackerResult& result);

struct UdpTrackerRequest {
    std::string url;
    UdpAction action = UdpAction::kAnnounce;  // or kScrape
    UdpAnnounceFields fields;                 // a scrape uses the info hash only
};

// "udp://" in exactly these bytes.
bool IsUdpTrackerUrl(std::string_view url);

// The host and port of a usable "udp://host:port[/...]" URL (UrlUsable, a port is required);
// false otherwise.
bool ParseUdpTrackerUrl(std::string_view url, std::string* host, uint16_t* port);

// Starts the exchange; its first processing on the network thread sends it.
void UdpTrackerSend(NetworkThread& net, const UdpTrackerRequest& request, void* user,
                    UdpTrackerCompletion completion);

// The connection ids of every tracker this process talked to (network thread).
UdpConnectionIds& UdpTrackerConnectionIds();

// A random 32-bit value from the kernel (transaction ids, the announce key).
uint32_t UdpTrackerRandom();

}  // namespace kv
