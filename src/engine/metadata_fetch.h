// MetadataFetch: the info dictionary of a torrent added from a magnet link, gathered from
// peers in 16 KiB pieces (ut_metadata) until its SHA-1 matches the info hash.
//
// The first size a peer announces fixes the dictionary's size and so its piece count; a size
// of 0 or above kMaxTorrentFileSize is refused, as is any piece that does not have exactly the
// length its place gives it. Pieces are asked of several peers at once and may arrive in any
// order; each piece is asked of one peer at a time, and again of another once the first has
// rejected it, left, or not answered within kMetadataRequestSeconds. When the last piece
// arrives the whole is checked against the info hash: a match hands out the bytes; a mismatch
// names every peer that sent a piece of it (they are blamed and dropped) and starts over.
//
// Peers are named by a key of the caller's (the connection's serial). Pure bookkeeping:
// no I/O, no clock of its own; EngineLock held by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bencode/torrent_size_limit.h"
#include "util/identifiers.h"

namespace kv {

inline constexpr uint32_t kMetadataBlockSize = 16384;
inline constexpr uint32_t kMaxMetadataSize = static_cast<uint32_t>(kMaxTorrentFileSize);
// A request not answered within this time may be asked of another peer.
inline constexpr uint32_t kMetadataRequestSeconds = 10;
// Requests one peer may have outstanding.
inline constexpr uint32_t kMetadataRequestsPerPeer = 4;

class MetadataFetch {
  public:
    explicit MetadataFetch(const InfoHash& info_hash) : info_hash_(info_hash) {}

    // A peer's announced size. The first acceptable one fixes the size; false when the size
    // is unusable or differs from the fixed one (the peer is not asked).
    bool OfferSize(uint32_t size);
    bool has_size() const { return size_ != 0; }
    uint32_t size() const { return size_; }
    uint32_t piece_count() const { return static_cast<uint32_t>(pieces_.size()); }
    uint32_t pieces_received() const { return received_; }

    // The next piece to ask `peer` for, marking it asked; nothing when none is free or the
    // peer has kMetadataRequestsPerPeer outstanding.
    std::optional<uint32_t> NextRequest(uint64_t peer, uint32_t now);

    enum class Outcome : uint8_t {
        kStored,    // kept; more pieces are missing
        kIgnored,   // a piece we have, or one not asked of this peer: harmless, dropped
        kBad,       // wrong index, size or length: the peer breaks the protocol
        kComplete,  // the last piece: the whole matches the info hash, see Take()
        kHashFail,  // the last piece: the whole does not match, see Blamed()
    };
    Outcome Receive(uint64_t peer, uint32_t piece, uint32_t total_size,
                    std::span<const uint8_t> data);
    // The peer will not send the piece; it is free for others.
    void Rejected(uint64_t peer, uint32_t piece);
    // The peer is gone: what was asked of it is free for others.
    void PeerGone(uint64_t peer);

    // After kHashFail: the peers whose pieces made up the failed whole. The fetch has started
    // over (size unknown again).
    const std::vector<uint64_t>& Blamed() const { return blamed_; }
    // After kComplete: the verified dictionary (moved out).
    std::string Take() { return std::move(bytes_); }

  private:
    struct Piece {
        bool have = false;
        uint64_t peer = 0;   // asked of, or sent by
        uint32_t asked = 0;  // when asked; 0: not asked
    };
    uint32_t PieceLength(uint32_t piece) const;
    void Reset();

    InfoHash info_hash_;
    uint32_t size_ = 0;
    uint32_t received_ = 0;
    std::vector<Piece> pieces_;
    std::string bytes_;
    std::vector<uint64_t> blamed_;
};

}  // namespace kv
