// The client program a peer runs, named from the 20-byte peer id it sent in its handshake.
//
// Clients encode their name and version in the peer id in a few well-known ways; the first
// form that matches decides; today's clients have their own rules for reading the version
// ("-TR4050-" is Transmission/4.0.5, "A2-1-36-0-" is aria2/1.36.0). An id that fits none is
// shown as it is. The result is for display only (peers list, log lines): every byte that
// is not printable ASCII is shown as \xNN; the stored peer id is not touched.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv {

// At most 80 characters (twenty escaped bytes).
std::string PeerClientName(std::span<const uint8_t, 20> peer_id);

}  // namespace kv
