// ut_metadata on a connection: serving our info dictionary to peers that ask for it, and
// asking peers for it while a torrent added from a magnet link has none.
#pragma once

#include <span>

#include "peer/extension_protocol.h"

namespace kv {

class PeerConnection;

// The rows of the extension table (extension_table.h).
bool MetadataOnMessage(PeerConnection& peer, std::span<const uint8_t> payload);
void MetadataOnHandshake(PeerConnection& peer, const ExtendedHandshake& handshake);

// Once a second on each connection of a torrent still fetching: asks again what timed out or
// was rejected elsewhere.
void MetadataSecondStep(PeerConnection& peer);

}  // namespace kv
