/*
 * Builds and parses ut_metadata messages: a bencoded dictionary, and for data messages the piece
 * bytes appended after it. Encode writes the dictionary through the bencode value helpers, and the
 * three public encoders wrap it. DecodeMetadataMessage decodes one dictionary, checks its fields,
 * and for data points into the caller's payload.
 */
#include "peer/metadata_message.h"

#include <string>

#include "bencode/bvalue.h"

namespace kv {
namespace {

std::vector<uint8_t> Encode(MetadataMessageType type, uint32_t piece,
                            std::optional<uint32_t> total_size) {
    BValue root;
    BMakeDict(root);
    BSetInt(BDictSet(root, "msg_type"), static_cast<int32_t>(type));
    BSetInt64(BDictSet(root, "piece"), piece);
    // total_size is written only when given, and only EncodeMetadataData gives it.
    if (total_size) BSetInt64(BDictSet(root, "total_size"), *total_size);
    const std::string bytes = BEncode(root);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

std::optional<MetadataMessage> DecodeMetadataMessage(std::span<const uint8_t> payload) {
    BValue root;
    const char* begin = reinterpret_cast<const char*>(payload.data());
    const char* end = begin + payload.size();
    const char* after = BDecode(begin, end, root);
    if (after == nullptr || !root.IsDict()) return std::nullopt;
    const int64_t type = BDictGetInt64(root, "msg_type", -1);
    const int64_t piece = BDictGetInt64(root, "piece", -1);
    // A missing key reads as -1 and fails here, as does an unknown msg_type such as 3.
    if (type < 0 || type > 2 || piece < 0 || piece > UINT32_MAX) return std::nullopt;

    MetadataMessage out;
    out.type = static_cast<MetadataMessageType>(type);
    out.piece = static_cast<uint32_t>(piece);
    // These are the bytes after the dictionary: request and reject ignore them, and for data they
    // are the piece itself.
    const size_t trailing = static_cast<size_t>(end - after);
    if (out.type != MetadataMessageType::kData) return out;
    const int64_t total = BDictGetInt64(root, "total_size", -1);
    // Example: total_size 40000 with 16384 trailing bytes passes. 16385 trailing bytes, or
    // total_size 0, yields nothing.
    if (total <= 0 || total > UINT32_MAX || trailing > kMetadataPieceSize) return std::nullopt;
    out.total_size = static_cast<uint32_t>(total);
    // The span borrows the payload, so it stays valid only while the caller keeps that buffer.
    out.data = payload.subspan(static_cast<size_t>(after - begin));
    return out;
}

std::vector<uint8_t> EncodeMetadataRequest(uint32_t piece) {
    return Encode(MetadataMessageType::kRequest, piece, std::nullopt);
}

std::vector<uint8_t> EncodeMetadataReject(uint32_t piece) {
    return Encode(MetadataMessageType::kReject, piece, std::nullopt);
}

std::vector<uint8_t> EncodeMetadataData(uint32_t piece, uint32_t total_size,
                                        std::span<const uint8_t> data) {
    std::vector<uint8_t> bytes = Encode(MetadataMessageType::kData, piece, total_size);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

}  // namespace kv
