// The peer-traffic log lines: which logger bit (LoggerMask, util/log_store.h) lets each kind
// of line through, and the line format.
//
// A line is written only when its bit is set in LoggerMask and, when the single-peer filter
// (LoggerPeerFilter) is set, only for that peer's address. It reads
//   "<address, left-aligned in 16>: [<client name, left-aligned in 15>]: <message>"
// where the client part appears once the handshake has completed (the name comes from the
// peer id and is cleaned for display) and the address part once it is known.
#pragma once

#include <cstdint>
#include <string>

#include "util/identifiers.h"

namespace kv {

inline constexpr uint32_t kLogKeepAlive = 1u << 0;     // "Send Keepalive", "Got KeepAlive"
inline constexpr uint32_t kLogRequesting = 1u << 1;    // "Requesting %d: %d->%d"
inline constexpr uint32_t kLogCancelling = 1u << 2;    // "Cancelling %d: %d->%d"
inline constexpr uint32_t kLogSendHave = 1u << 3;      // "Send Have %d"
inline constexpr uint32_t kLogSendChoke = 1u << 4;     // "Send Choke", "Send Unchoke"
inline constexpr uint32_t kLogSendInterest = 1u << 5;  // "Send (Not) Interested"
inline constexpr uint32_t kLogSendingPiece = 1u << 6;  // "Sending Piece %d:%d->%d"
inline constexpr uint32_t kLogBadRequest = 1u << 7;    // refused and ignored requests
inline constexpr uint32_t kLogGotRequest = 1u << 8;    // "Got Request: %d:%d->%d"
inline constexpr uint32_t kLogGotCancel = 1u << 9;     // "Got Cancel: %d:%d->%d"
inline constexpr uint32_t kLogGotCancelUnrequested = 1u << 10;
inline constexpr uint32_t kLogGotPiece = 1u << 11;  // "Got Piece: %d:%d->%d"
inline constexpr uint32_t kLogGotPieceUnrequested = 1u << 12;
inline constexpr uint32_t kLogGotChoke = 1u << 13;     // "Got Choke", "Got Unchoke"
inline constexpr uint32_t kLogGotInterest = 1u << 14;  // "Got (Not) Interested"
inline constexpr uint32_t kLogGotHave = 1u << 15;      // "Got Have %d"
inline constexpr uint32_t kLogGotBadHave = 1u << 16;   // "Got Bad Have %d"
inline constexpr uint32_t kLogConnection = 1u << 17;   // handshakes and disconnects
inline constexpr uint32_t kLogAggregation = 1u << 18;  // "Sending %d bytes of aggregated data"
// The fast extension: have all, have none, allowed fast, suggest and rejects, both ways.
inline constexpr uint32_t kLogFast = 1u << 19;
inline constexpr uint32_t kLogConnecting = 1u << 20;  // "Connecting: port %d"

// Whether a line under `bit` about the peer at `address` is written at all.
bool PeerLogEnabled(uint32_t bit, uint32_t address);

// The line's prefix: the address (when not 0) and, when a peer id is given, its client name.
std::string PeerLogPrefix(uint32_t address, const PeerId* peer_id);

}  // namespace kv
