// EmbeddedTracker: the HTTP tracker that answers announces on the peer port.
//
// It is open: it records any info hash announced to it, not only torrents the program has,
// and needs no setting. The answering is kept apart from the sockets (TrackerConnection,
// tracker_connection.h): a request target, the address it came from and the engine time go
// in, the bytes of the whole HTTP reply come out.
//
//   - "/announce?<query>": the announcing peer is recorded under its connection's address
//     and its peer id (a stopped announce records nobody new and takes it out of the lists
//     until it announces again), and the reply is the non-compact tracker reply
//     {"interval": 600, "peers": [{"ip", "peer id", "port"}, ...]} with at most 50 peers
//     drawn at random from the info hash's peers that have not stopped; a seed is given no
//     seeds. A bad event or a missing info hash or peer id gets {"failure reason": text}.
//     Announce replies have status 200 and "Connection: close".
//   - any other target: 401 with a Basic authentication challenge.
//
// Peers are forgotten once they have not announced for 600 seconds, checked every 20
// minutes (MinuteStep, once a minute from the engine's tick). How much is kept is bounded,
// per announcing address first, so that a flood from one address cannot push out the peers
// of others; see tracked_swarms.h.
//
// Threads: network thread, EngineLock held. Random draws use the program's RandomNext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/tracked_swarms.h"

namespace kv {

// Sent to peers as the announce interval, and the age at which a peer is forgotten.
inline constexpr uint32_t kTrackerInterval = 600;
inline constexpr size_t kTrackerMaxReplyPeers = 50;
// Every this many minutes the silent peers are forgotten.
inline constexpr uint32_t kTrackerExpireMinutes = 20;

// The whole answer to a request line that is not "GET <target> HTTP/1.x": bare text.
inline constexpr std::string_view kTrackerInvalidRequest = "invalid request";

class EmbeddedTracker {
  public:
    explicit EmbeddedTracker(TrackerLimits limits = {}) : swarms_(limits) {}

    // The reply to a GET of `target` from `address` (IPv4, host order) at engine time now.
    std::string Answer(std::string_view target, uint32_t address, int64_t now);
    // The reply to an announce whose query (the text after "/announce?") is `query`.
    std::string Announce(std::string_view query, uint32_t address, int64_t now);

    // Once a minute; every kTrackerExpireMinutes-th call forgets the silent peers.
    void MinuteStep(int64_t now);

    TrackedSwarms& swarms() { return swarms_; }

  private:
    TrackedSwarms swarms_;
    uint32_t minutes_ = 0;
};

// The program's tracker, which the peer port's connections answer from.
EmbeddedTracker& GlobalEmbeddedTracker();

// The request target of "GET <target> HTTP/1.x" (parts separated by blanks; the method
// exactly "GET", the version beginning with "HTTP/1."); nothing for any other line.
std::optional<std::string> TrackerRequestTarget(std::string_view line);

}  // namespace kv
