// ut_pex on a connection: telling a peer which peers we are connected to, and learning peers
// from what it tells us.
//
// Sending: once the peer's extended handshake announced ut_pex, the first message goes at the
// next second and then at most one a minute, each with what changed since the last one
// (the addresses of our handshaken connections whose listening port we know, the peer's own
// left out), at most kPexMaxPeers added and dropped.
//
// Receiving: a peer's messages are read at most once every kPexMinReceiveSeconds (the first
// always); what comes sooner is ignored. Added peers become records of source PEX under the
// rules of every address from outside: unicast IPv4 with a port, not blocked by the IP filter,
// not where we listen ourselves, and no more than kPexMaxRecords PEX records per torrent.
// Dropped peers are not forgotten: their records expire as any other.
//
// Private torrents never exchange peers: nothing is sent and what arrives is ignored.
//
// Threads: network thread, EngineLock held.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "peer/extension_protocol.h"
#include "peer/pex_message.h"

namespace kv {

class PeerConnection;
struct Engine;
struct Torrent;

inline constexpr uint32_t kPexSendSeconds = 60;
inline constexpr uint32_t kPexMinReceiveSeconds = 45;
// Records learnt through peer exchange that one torrent keeps at most.
inline constexpr size_t kPexMaxRecords = 200;

// The rows of the extension table (extension_table.h).
bool PexOnMessage(PeerConnection& peer, std::span<const uint8_t> payload);

// The connection's per-second step: sends the next message when one is due.
void PexSecondStep(PeerConnection& peer, uint32_t now);

// Whether the torrent may exchange peers (it is not private).
bool PexAllowed(const Torrent& t);

// Takes the added peers of a message into the torrent's records (source PEX) under the rules
// above; returns how many new records it made.
size_t PexIntake(Engine& engine, Torrent& t, const PexMessage& message);

// What to tell a peer that was last told `sent`, now that the shareable peers are `now`:
// added = now - sent, dropped = sent - now (by address and port), each at most kPexMaxPeers.
PexMessage PexDiff(const std::vector<PexPeer>& sent, const std::vector<PexPeer>& now);

// `sent` after `message` went out: its added are in, its dropped are out.
void PexApply(std::vector<PexPeer>& sent, const PexMessage& message);

}  // namespace kv
