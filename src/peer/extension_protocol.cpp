/*
 * Converts between ExtendedHandshake and its bencoded dictionary. Encoding builds a BValue tree
 * holding only the fields that are set and leaves the byte form to BEncode. Decoding refuses the
 * whole payload only when it is too large, fails to decode or is not a dictionary. Past that point
 * each field of the wrong type or range is dropped on its own and the rest are kept.
 */
#include "peer/extension_protocol.h"

#include "bencode/bvalue.h"
#include "util/encoding.h"

namespace kv {
namespace {

// More entries than any client sends: a peer cannot make us keep a long list.
constexpr size_t kMaxOffers = 64;

// The range is checked on the 64-bit value before the cast, so the cast never wraps: p = 70000
// gives nullopt rather than 4464.
template <typename T>
std::optional<T> IntegerIn(const BValue& dict, std::string_view key, int64_t low, int64_t high) {
    const BValue* v = BDictFind(dict, key);
    if (v == nullptr || !v->IsInteger() || v->integer() < low || v->integer() > high) {
        return std::nullopt;
    }
    return static_cast<T>(v->integer());
}

}  // namespace

std::vector<uint8_t> EncodeExtendedHandshake(const ExtendedHandshake& handshake) {
    BValue root;
    BMakeDict(root);
    BValue& m = BDictSet(root, "m");
    BMakeDict(m);
    for (const ExtensionOffer& offer : handshake.extensions)
        BSetInt(BDictSet(m, offer.name), offer.id);
    // The test is has_value, so a size of 0 is still written.
    if (handshake.metadata_size)
        BSetInt64(BDictSet(root, "metadata_size"), *handshake.metadata_size);
    if (handshake.listen_port) BSetInt(BDictSet(root, "p"), *handshake.listen_port);
    if (handshake.request_queue) BSetInt64(BDictSet(root, "reqq"), *handshake.request_queue);
    if (!handshake.client.empty()) BSetString(BDictSet(root, "v"), handshake.client);
    if (handshake.your_ip) {
        // yourip is four raw bytes in network order: 0x7F000001 is written as 7F 00 00 01.
        std::string ip(4, '\0');
        WriteBE32(reinterpret_cast<uint8_t*>(ip.data()), *handshake.your_ip);
        BSetString(BDictSet(root, "yourip"), std::move(ip));
    }
    const std::string bytes = BEncode(root);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::optional<ExtendedHandshake> DecodeExtendedHandshake(std::span<const uint8_t> payload) {
    // The size limit is checked before any parsing, so an oversized payload is never decoded.
    if (payload.size() > kMaxExtensionPayload) return std::nullopt;
    BValue root;
    const char* begin = reinterpret_cast<const char*>(payload.data());
    if (BDecode(begin, begin + payload.size(), root) == nullptr || !root.IsDict()) {
        return std::nullopt;
    }
    ExtendedHandshake out;
    if (const BValue* m = BDictGetDict(root, "m")) {
        for (const BEntry& entry : m->dict()) {
            // Only accepted entries count toward kMaxOffers; skipped ones do not use up the limit.
            if (out.extensions.size() >= kMaxOffers) break;
            if (entry.key.empty() || entry.key.size() > kMaxExtensionNameLength) continue;
            // Id 0 passes this check and is kept, so a disabled extension still appears in the
            // list.
            if (!entry.value.IsInteger() || entry.value.integer() < 0 ||
                entry.value.integer() > 255) {
                continue;
            }
            out.extensions.push_back({entry.key, static_cast<uint8_t>(entry.value.integer())});
        }
    }
    // A longer client string is dropped entirely, not shortened.
    if (const std::string* v = BDictGetString(root, "v"); v != nullptr && v->size() <= 64) {
        out.client = *v;
    }
    out.listen_port = IntegerIn<uint16_t>(root, "p", 1, 65535);
    // Zero is outside the accepted range for reqq and metadata_size, so it reads as absent.
    out.request_queue = IntegerIn<uint32_t>(root, "reqq", 1, UINT32_MAX);
    out.metadata_size = IntegerIn<uint32_t>(root, "metadata_size", 1, UINT32_MAX);
    if (const std::string* ip = BDictGetStringN(root, "yourip", 4)) {
        // The four bytes are read in network order and stored in host order.
        out.your_ip = ReadBE32(reinterpret_cast<const uint8_t*>(ip->data()));
    }
    return out;
}

}  // namespace kv
