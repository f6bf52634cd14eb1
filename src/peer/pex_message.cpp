/*
 * Converts PEX messages to and from their bencoded dictionary. Compact and ReadCompact pack peer
 * lists as 6-byte big-endian entries. EncodePexMessage adds one flags byte per encoded added
 * entry, and DecodePexMessage reads the lists back and attaches the flags only when enough flag
 * bytes came.
 */
#include "peer/pex_message.h"

#include <algorithm>
#include <string>

#include "bencode/bvalue.h"
#include "peer/extension_protocol.h"
#include "util/encoding.h"

namespace kv {
namespace {

constexpr size_t kCompactSize = 6;

std::string Compact(const std::vector<PexPeer>& peers) {
    const size_t n = std::min(peers.size(), kPexMaxPeers);
    // Only the first kPexMaxPeers peers are written; for example, 60 peers give 300 bytes.
    std::string out(n * kCompactSize, '\0');
    for (size_t i = 0; i < n; ++i) {
        auto* at = reinterpret_cast<uint8_t*>(out.data() + i * kCompactSize);
        WriteBE32(at, peers[i].address);
        WriteBE16(at + 4, peers[i].port);
    }
    return out;
}

std::vector<PexPeer> ReadCompact(const BValue& root, const char* key) {
    std::vector<PexPeer> peers;
    const std::string* bytes = BDictGetString(root, key);
    // A missing key or a length that is not a multiple of 6 gives an empty list, not an error.
    if (bytes == nullptr || bytes->size() % kCompactSize != 0) return peers;
    // Entries past the cap are ignored: 360 bytes hold 60 entries, of which 50 are read.
    const size_t n = std::min(bytes->size() / kCompactSize, kPexMaxPeers);
    peers.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const auto* at = reinterpret_cast<const uint8_t*>(bytes->data() + i * kCompactSize);
        peers[i].address = ReadBE32(at);
        peers[i].port = ReadBE16(at + 4);
    }
    return peers;
}

}  // namespace

std::vector<uint8_t> EncodePexMessage(const PexMessage& message) {
    BValue root;
    BMakeDict(root);
    BSetString(BDictSet(root, "added"), Compact(message.added));
    std::string flags;
    // The flags are cut at the same count as Compact, so flag i stays with entry i.
    for (size_t i = 0; i < message.added.size() && i < kPexMaxPeers; ++i)
        flags += static_cast<char>(message.added[i].flags);
    BSetString(BDictSet(root, "added.f"), std::move(flags));
    BSetString(BDictSet(root, "dropped"), Compact(message.dropped));
    const std::string bytes = BEncode(root);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::optional<PexMessage> DecodePexMessage(std::span<const uint8_t> payload) {
    // An oversized payload is refused before any bencode parsing.
    if (payload.size() > kMaxExtensionPayload) return std::nullopt;
    BValue root;
    const char* begin = reinterpret_cast<const char*>(payload.data());
    if (BDecode(begin, begin + payload.size(), root) == nullptr || !root.IsDict()) {
        return std::nullopt;
    }
    PexMessage message;
    message.added = ReadCompact(root, "added");
    message.dropped = ReadCompact(root, "dropped");
    const std::string* flags = BDictGetString(root, "added.f");
    // Flags shorter than the entries read are ignored entirely and every flag stays 0; extra bytes
    // do no harm.
    if (flags != nullptr && flags->size() >= message.added.size()) {
        for (size_t i = 0; i < message.added.size(); ++i)
            message.added[i].flags = static_cast<uint8_t>((*flags)[i]);
    }
    return message;
}

}  // namespace kv
