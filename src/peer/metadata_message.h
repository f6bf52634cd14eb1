// The messages of ut_metadata, the extension that carries a torrent's info dictionary
// between peers in 16 KiB pieces: a bencoded dictionary ("msg_type", "piece", and for data
// "total_size"), followed in a data message by the piece's bytes.
//
//   request  {msg_type 0, piece i}                      "send me piece i"
//   data     {msg_type 1, piece i, total_size n} bytes  piece i of the n-byte dictionary
//   reject   {msg_type 2, piece i}                      "I will not send piece i"
//
// Pure functions over a payload that the extension layer has already bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv {

inline constexpr uint32_t kMetadataPieceSize = 16384;

enum class MetadataMessageType : uint8_t {
    kRequest = 0,
    kData = 1,
    kReject = 2,
};

struct MetadataMessage {
    MetadataMessageType type = MetadataMessageType::kRequest;
    uint32_t piece = 0;
    uint32_t total_size = 0;        // data only
    std::span<const uint8_t> data;  // data only: into the decoded payload
};

// Nothing when the payload is not one of the three messages (an unknown msg_type included:
// the caller ignores those) or a data message carries more than one piece.
std::optional<MetadataMessage> DecodeMetadataMessage(std::span<const uint8_t> payload);

std::vector<uint8_t> EncodeMetadataRequest(uint32_t piece);
std::vector<uint8_t> EncodeMetadataReject(uint32_t piece);
std::vector<uint8_t> EncodeMetadataData(uint32_t piece, uint32_t total_size,
                                        std::span<const uint8_t> data);

// Pieces of a dictionary of `total_size` bytes.
inline uint32_t MetadataPieceCount(uint32_t total_size) {
    return static_cast<uint32_t>((uint64_t{total_size} + kMetadataPieceSize - 1) /
                                 kMetadataPieceSize);
}

}  // namespace kv
