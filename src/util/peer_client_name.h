// The client program a peer runs, named from the 20-byte peer id it sent in its handshake.
//
// Clients encode their name and version in the peer id in a few well-known ways; the first
// form that matches decides. An id that fits none is shown as it is. The result is for
// display only (peers list, log lines): bytes that would disturb a line of text (control
// characters) are replaced; the stored peer id is not touched.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv {

// At most 21 characters for the names the table knows ("MoonlightTorrent/" and 4 more).
std::string PeerClientName(std::span<const uint8_t, 20> peer_id);

}  // namespace kv
