// The extensions this program speaks over the extension protocol, and how their messages
// reach them.
//
// Each extension is one row of the table in extension_table.cpp: its name as announced in
// the extended handshake's "m", OUR id for it (the byte a peer puts before the payload when
// it sends us a message of this extension), and its two callbacks. Adding an extension is
// one enumerator below and one row there; the connection does the rest:
//   - our extended handshake announces every row under its local id;
//   - when the peer's handshake arrives, the connection remembers the peer's id for each of
//     our extensions it announced (PeerConnection::PeerExtensionId), then calls every
//     row's on_handshake (a row whose extension the peer lacks sees PeerExtensionId() == 0);
//   - a message whose extension id is one of ours goes to that row's on_message with the
//     payload after the id (at most kMaxExtensionPayload bytes, otherwise unchecked).
//     Returning false ends the connection ("Disconnect: Bad packet"). Ids we never
//     announced are ignored.
//   - to send, an extension calls PeerConnection::SendExtension(local id, payload); it is
//     dropped when the peer did not announce the extension.
// Callbacks run on the network thread with EngineLock held, on a handshaken connection that
// is attached to its torrent; they may close the connection.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "peer/extension_protocol.h"

namespace kv {

class PeerConnection;

// Our ids, 1 and up; 0 is the extended handshake itself.
enum ExtensionLocalId : uint8_t {
    kExtensionMetadata = 1,  // ut_metadata: the info dictionary in 16 KiB pieces
    kExtensionPex = 2,       // ut_pex: the peers each side is connected to
    kExtensionIdEnd,         // one past the last; new extensions go just above it
};
inline constexpr size_t kExtensionSlots = kExtensionIdEnd;

struct ExtensionEntry {
    std::string_view name;
    ExtensionLocalId local_id;
    // A message of this extension; false: the peer broke its rules and is dropped.
    bool (*on_message)(PeerConnection& peer, std::span<const uint8_t> payload);
    // The peer's extended handshake arrived (may be null).
    void (*on_handshake)(PeerConnection& peer, const ExtendedHandshake& handshake);
};

std::span<const ExtensionEntry> ExtensionTable();
// The row of our id, or null for an id we do not speak.
const ExtensionEntry* ExtensionByLocalId(uint8_t local_id);

}  // namespace kv
