#include "engine/metadata_fetch.h"

#include <algorithm>
#include <cstring>

#include "util/sha1.h"

namespace kv {

uint32_t MetadataFetch::PieceLength(uint32_t piece) const {
    const uint64_t begin = uint64_t{piece} * kMetadataBlockSize;
    return static_cast<uint32_t>(std::min<uint64_t>(kMetadataBlockSize, size_ - begin));
}

void MetadataFetch::Reset() {
    size_ = 0;
    received_ = 0;
    pieces_.clear();
    bytes_.clear();
    bytes_.shrink_to_fit();
}

bool MetadataFetch::OfferSize(uint32_t size) {
    if (size == 0 || size > kMaxMetadataSize) return false;
    if (size_ != 0) return size == size_;
    size_ = size;
    pieces_.assign((uint64_t{size} + kMetadataBlockSize - 1) / kMetadataBlockSize, Piece{});
    // Filled as pieces arrive; sized once, so a piece is copied straight to its place.
    bytes_.assign(size, '\0');
    return true;
}

std::optional<uint32_t> MetadataFetch::NextRequest(uint64_t peer, uint32_t now) {
    if (size_ == 0) return std::nullopt;
    uint32_t outstanding = 0;
    for (const Piece& p : pieces_)
        outstanding += !p.have && p.asked != 0 && p.peer == peer ? 1 : 0;
    if (outstanding >= kMetadataRequestsPerPeer) return std::nullopt;
    // A piece nobody was asked for first, then one whose peer has kept us waiting.
    std::optional<uint32_t> late;
    for (uint32_t i = 0; i < pieces_.size(); ++i) {
        const Piece& p = pieces_[i];
        if (p.have) continue;
        if (p.asked == 0) {
            late = i;
            break;
        }
        if (!late && p.peer != peer && now - p.asked >= kMetadataRequestSeconds) late = i;
    }
    if (!late) return std::nullopt;
    Piece& chosen = pieces_[*late];
    chosen.peer = peer;
    chosen.asked = now == 0 ? 1 : now;
    return late;
}

MetadataFetch::Outcome MetadataFetch::Receive(uint64_t peer, uint32_t piece, uint32_t total_size,
                                              std::span<const uint8_t> data) {
    if (size_ == 0) return Outcome::kIgnored;  // nothing asked since a restart
    if (total_size != size_ || piece >= pieces_.size()) return Outcome::kBad;
    if (data.size() != PieceLength(piece)) return Outcome::kBad;
    Piece& p = pieces_[piece];
    // Late answers to requests that went to someone else, and pieces we have, are not taken:
    // only the peer asked may fill a piece, so the blame for a bad whole is exact.
    if (p.have || p.asked == 0 || p.peer != peer) return Outcome::kIgnored;
    std::memcpy(bytes_.data() + size_t{piece} * kMetadataBlockSize, data.data(), data.size());
    p.have = true;
    if (++received_ < pieces_.size()) return Outcome::kStored;

    if (Sha1Hash(bytes_) == info_hash_) return Outcome::kComplete;
    blamed_.clear();
    for (const Piece& each : pieces_) {
        if (std::find(blamed_.begin(), blamed_.end(), each.peer) == blamed_.end()) {
            blamed_.push_back(each.peer);
        }
    }
    Reset();
    return Outcome::kHashFail;
}

void MetadataFetch::Rejected(uint64_t peer, uint32_t piece) {
    if (piece >= pieces_.size()) return;
    Piece& p = pieces_[piece];
    if (!p.have && p.peer == peer) p.asked = 0;
}

void MetadataFetch::PeerGone(uint64_t peer) {
    for (Piece& p : pieces_) {
        if (!p.have && p.peer == peer) p.asked = 0;
    }
}

}  // namespace kv
