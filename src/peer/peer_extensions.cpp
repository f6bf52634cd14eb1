// The extension protocol on a PeerConnection: our extended handshake, the peer's, and the
// dispatch of extension messages to the rows of the extension table.
#include "engine/engine.h"
#include "peer/extension_protocol.h"
#include "peer/extension_table.h"
#include "peer/peer_connection.h"
#include "peer/peer_log.h"
#include "util/peer_client_name.h"

namespace kv {

void PeerConnection::SendExtendedHandshake() {
    ExtendedHandshake ours;
    for (const ExtensionEntry& entry : ExtensionTable())
        ours.extensions.push_back({std::string(entry.name), entry.local_id});
    ours.client = PeerClientName(engine_->peer_id);
    if (const uint16_t port = engine_->config.bind_port; port != 0) ours.listen_port = port;
    ours.request_queue = static_cast<uint32_t>(kMaxUploadRequests);
    if (torrent != nullptr && torrent->metainfo != nullptr &&
        !torrent->metainfo->info_bytes.empty()) {
        ours.metadata_size = static_cast<uint32_t>(torrent->metainfo->info_bytes.size());
    }
    ours.your_ip = remote_address;
    Log(kLogConnection, "Send Extended Handshake");
    SendMessageBytes(WireMessageId::kExtended, EncodeExtended(0, EncodeExtendedHandshake(ours)));
}

void PeerConnection::SendExtension(ExtensionLocalId id, std::span<const uint8_t> payload) {
    const uint8_t remote = peer_extension_ids_[id];
    if (remote == 0) return;
    SendMessageBytes(WireMessageId::kExtended, EncodeExtended(remote, payload));
}

bool PeerConnection::OnExtended(const WireMessage& message) {
    if (message.extension == 0) return OnExtendedHandshake(message.extended);
    const ExtensionEntry* entry = ExtensionByLocalId(message.extension);
    if (entry == nullptr) return true;  // an id we never announced: nothing to do with it
    return entry->on_message(*this, message.extended);
}

bool PeerConnection::OnExtendedHandshake(std::span<const uint8_t> payload) {
    std::optional<ExtendedHandshake> theirs = DecodeExtendedHandshake(payload);
    if (!theirs) return false;
    Log(kLogConnection, "Got Extended Handshake");
    // A later handshake replaces what an earlier one said: an extension it leaves out or
    // turns off (id 0) is off.
    peer_extension_ids_.fill(0);
    for (const ExtensionOffer& offer : theirs->extensions) {
        for (const ExtensionEntry& entry : ExtensionTable()) {
            if (entry.name == offer.name) peer_extension_ids_[entry.local_id] = offer.id;
        }
    }
    if (theirs->metadata_size) peer_metadata_size = *theirs->metadata_size;
    for (const ExtensionEntry& entry : ExtensionTable()) {
        if (entry.on_handshake == nullptr) continue;
        entry.on_handshake(*this, *theirs);
        if (state == SocketState::kClosing || torrent == nullptr) break;
    }
    return true;
}

// --- Before the metadata -----------------------------------------------------------------------

bool PeerConnection::DispatchWithoutMetadata(WireMessage& message) {
    switch (message.id) {
        case WireMessageId::kBitfield:
            // The raw bytes; their size is checked once the piece count is known.
            pending_bitfield = std::move(message.block);
            pending_bitfield_sent = true;
            return true;
        case WireMessageId::kHaveAll:
        case WireMessageId::kHaveNone:
            // A fast peer's bitfield in one word, kept until the piece count gives it a size.
            // Lost, a seed's have all would leave the peer uninteresting once the metadata
            // came, and nothing would be asked of it until it reconnected.
            Log(kLogFast, message.id == WireMessageId::kHaveAll ? "Got Have All" : "Got Have None");
            pending_bitfield.clear();
            pending_bitfield_sent = false;
            pending_have_all = message.id == WireMessageId::kHaveAll;
            return true;
        case WireMessageId::kHave: {
            // The codec bounded the index by the largest possible torrent.
            const size_t byte = message.piece / 8;
            if (pending_bitfield.size() <= byte) pending_bitfield.resize(byte + 1);
            pending_bitfield[byte] |= static_cast<uint8_t>(0x80 >> (message.piece % 8));
            return true;
        }
        case WireMessageId::kPiece:
        case WireMessageId::kCancel:
            return true;  // nothing was asked or offered: nothing to do
        default:
            return false;  // the ordinary handling
    }
}

void PeerConnection::MetadataArrived() {
    if (torrent == nullptr || state == SocketState::kClosing) return;
    Torrent& t = *torrent;
    piece_count = t.piece_count;
    peer_pieces = Bitfield(piece_count);
    codec_.SetGeometry(t.picker.geometry());
    std::vector<uint8_t> wire = std::move(pending_bitfield);
    pending_bitfield = {};
    const size_t expected = WireBitfieldBytes(piece_count);
    if (pending_bitfield_sent ? wire.size() != expected : wire.size() > expected) {
        Log(kLogConnection, "%s", std::string(kLogBadPacket).c_str());
        Close();
        return;
    }
    wire.resize(expected);
    std::optional<Bitfield> pieces = BitfieldFromWire(wire, piece_count);
    if (!pieces) pieces = Bitfield(piece_count);
    if (pending_have_all) pieces->SetAll();
    pending_have_all = false;
    OnBitfield(*pieces);
    // A peer that unchoked us while there was nothing to ask for gets requests now, not at
    // the next second's top-up.
    if (state != SocketState::kClosing && am_interested && !peer_choking) RequestMore();
}

}  // namespace kv
