// PeerRecord: a torrent's entry for one known peer address.
//
// Every torrent keeps the addresses it has heard of: from tracker replies, from the resume
// file, from incoming connections and from the user ("Add Peer"). A record remembers how
// dialling it went (attempts and back-off), whether it was banned for corrupt data, what was
// transferred with it, and which connection is live to it now.
//
// Ownership: records are owned by their torrent through std::unique_ptr, so a record's
// address stays the same for its whole life: partial pieces hold owner pointers to it, and a
// live connection points at it. A record is never freed while block_references is above zero
// or while a connection is attached.
//
// Addresses are IPv4 in host order; 0 means only a host name is known. Times are engine
// seconds in 32 bits.
//
// Threads: network thread or user-interface thread, EngineLock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/error_code.h"
#include "util/identifiers.h"

namespace kv {

class PeerConnection;
struct Engine;
struct Torrent;

// A record is banned when its hash failures exceed this: the sixth failed piece it sent a
// corrupt block of.
inline constexpr uint16_t kMaxHashFailures = 5;

// The port of a record whose listening port is not known: never dialled.
inline constexpr uint16_t kPortUnknown = 0xFFFF;

// Outgoing attempts a record gets before it is left alone (until it is reported again).
inline constexpr uint16_t kMaxAttempts = 6;
// Seconds to wait before attempt k + 1 after k attempts.
inline constexpr uint32_t kAttemptBackOff[kMaxAttempts] = {60, 120, 240, 480, 480, 960};
// A record added by hand (TorrentAddPeer) is the one peer somebody asked for, often started a
// moment after this program: it is dialled again every few seconds while it cannot be
// reached, and after ten minutes of that once a minute, as long as the torrent runs.
inline constexpr uint32_t kHandPeerRetrySeconds = 3;
inline constexpr uint16_t kHandPeerFastAttempts = 200;
inline constexpr uint32_t kHandPeerSlowRetrySeconds = 60;
constexpr uint32_t HandPeerRetryDelay(uint16_t attempts) {
    return attempts < kHandPeerFastAttempts ? kHandPeerRetrySeconds : kHandPeerSlowRetrySeconds;
}
// A record not refreshed for this long is forgotten.
inline constexpr uint32_t kRecordExpireSeconds = 3600;
// The most records a torrent keeps; past it the oldest idle record makes room.
inline constexpr size_t kMaxPeerRecords = 2000;

// States of a record's host name besides a known name.
enum class HostLookup : uint8_t {
    kNone = 0,     // no name, no look-up asked
    kPending = 1,  // a reverse look-up is running
    kFailed = 2,   // the reverse look-up found nothing
    kKnown = 3,    // host_name holds a name (from a tracker or a look-up)
};

// Where a record's address came from first. A record restored from the resume file takes the
// source of whoever reports it next; any other record keeps its first source.
enum class PeerSource : uint8_t {
    kTracker,   // an announce reply
    kPex,       // another peer's peer exchange message
    kIncoming,  // it connected to us
    kManual,    // added by hand: the Peers pane's Add Peer, or kavolin-cli's --peer
    kMagnet,    // a peer address in a magnet link
    kResume,    // the resume file, from an earlier run
};

// The source's name as the peer views show it: "Tracker", "PEX", "Incoming", "Manual",
// "Magnet", "Resume".
std::string_view PeerSourceName(PeerSource source);

struct PeerRecord {
    PeerId peer_id{};  // valid when has_peer_id is set
    uint32_t address = 0;
    std::string host_name;
    HostLookup host_lookup = HostLookup::kNone;
    uint16_t port = kPortUnknown;
    // The live connection to this address, or null.
    PeerConnection* connection = nullptr;
    // 1 when the connected peer had every piece.
    uint8_t is_seed = 0;
    uint8_t has_peer_id = 0;
    // Set once hash_failures exceeds kMaxHashFailures; the address is never dialled again.
    uint8_t banned = 0;
    // Added by hand: retried on kHandPeerRetrySeconds, never forgotten while the torrent lives.
    uint8_t by_hand = 0;
    PeerSource source = PeerSource::kTracker;
    // Why the last outgoing attempt ended before its handshake; kErrSuccess after a handshake.
    ErrorCode last_error = kErrSuccess;
    uint32_t last_attempt = 0;  // engine time of the last outgoing attempt
    uint32_t last_seen = 0;     // engine time the address was last added or refreshed
    uint16_t attempts = 0;      // outgoing attempts made
    // Failed pieces this peer is known to have sent corrupt blocks of.
    uint16_t hash_failures = 0;
    uint64_t downloaded = 0;  // payload bytes received from this address
    uint64_t uploaded = 0;    // payload bytes sent to it
    // Received blocks of partial pieces owned by this record, and remembered blocks of failed
    // pieces it sent (kept by the piece picker).
    int32_t block_references = 0;
    // Names the record's reverse look-up, so an answer for a record freed meanwhile finds
    // nothing.
    uint64_t lookup_id = 0;
};

// Finds the record of `address` (when not 0) or, with a host name, the record holding that
// name (any case), and refreshes it: a given id is stored, a port other than -1 replaces the
// known one, a record with more than 2 attempts gets three more tries, a restored record
// takes `source`, and it counts as seen now. Otherwise appends a new record from `source`
// (port -1 is stored as unknown). Returns null, adding
// nothing, for an address or port nobody can be reached at (255.255.255.255, port 0, ports
// above 65535), for neither an address nor a name, and when the torrent holds
// kMaxPeerRecords records none of which may be forgotten.
PeerRecord* PeerRecordAdd(Torrent& t, const PeerId* peer_id, std::optional<std::string_view> host,
                          uint32_t address, int64_t port, PeerSource source);

// The front end's "Add Peer" (and the command line's --peer, and a magnet link's peers): a
// record for address:port that the connect step will dial at once and then on the hand-added
// retry delay; its source is `source` from then on, whoever named it before. False for an
// address or port that is never dialled (0, 255.255.255.255, port 0).
bool TorrentAddPeer(Torrent& t, uint32_t address, uint16_t port,
                    PeerSource source = PeerSource::kManual);

// Removes record i (the last record takes its place). The record must have no connection
// and no block references.
void PeerRecordRemoveAt(Torrent& t, size_t index);

// A reverse look-up of the record's address for display, when it has no name yet and
// `resolve_peerips` is on. The answer stores the name or marks the look-up failed.
void PeerRecordResolve(Engine& engine, PeerRecord& record);

}  // namespace kv
