// Feeds arbitrary bytes to a peer connection's codec after a valid handshake, once whole and
// once in chunks whose sizes the input picks. Each chunk is a heap copy of exactly its bytes,
// so a read past it is caught. Both runs must report the same events at the same offsets, and
// every message must satisfy the checks the codec promises.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "peer/extension_protocol.h"
#include "peer/wire_codec.h"

namespace {

struct Seen {
    kv::WireEvent event;
    kv::WireMessageId id;
    uint32_t piece, begin, length;
    size_t offset;  // bytes taken when the event came
    bool operator==(const Seen&) const = default;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckMessage(const kv::WireMessage& m, const kv::BlockGeometry& g, bool unknown) {
    if (unknown && m.id == kv::WireMessageId::kBitfield) {
        // Before the metadata: the raw bytes, bounded by the largest possible torrent.
        Check(m.bitfield.size() == 0 && m.block.size() <= kv::kMaxUnknownBitfieldBytes);
        return;
    }
    if (unknown && m.id == kv::WireMessageId::kHave) {
        Check(m.piece < kv::kMaxUnknownPieces);
        return;
    }
    if (m.id == kv::WireMessageId::kExtended) {
        Check(m.extended.size() <= kv::kMaxExtensionPayload && m.block.empty());
        return;
    }
    switch (m.id) {
        case kv::WireMessageId::kHave:
            Check(m.piece < g.piece_count);
            break;
        case kv::WireMessageId::kBitfield:
            Check(m.bitfield.size() == g.piece_count && m.bitfield.Count() <= g.piece_count);
            break;
        case kv::WireMessageId::kRequest: {
            const uint32_t size = g.PieceSize(kv::PieceIndex(m.piece));
            Check(m.piece < g.piece_count && m.length >= 1 && m.length <= kv::kMaxBlockLength);
            Check(uint64_t{m.begin} + m.length <= size);
            break;
        }
        case kv::WireMessageId::kPiece:
            Check(m.block.size() == m.length && m.length <= kv::kMaxBlockLength);
            break;
        default:
            Check(m.block.empty() && m.bitfield.size() == 0);
            break;
    }
}

std::vector<Seen> Run(const kv::BlockGeometry& g, bool unknown, const std::vector<uint8_t>& stream,
                      const uint8_t* sizes, size_t size_count) {
    kv::WireCodec codec = kv::WireCodec::Outgoing(g);
    if (unknown) codec.SetPiecesUnknown();
    std::vector<Seen> seen;
    size_t at = 0;
    size_t turn = 0;
    while (at < stream.size()) {
        size_t chunk = stream.size() - at;
        if (size_count > 0) chunk = std::min<size_t>(chunk, 1 + sizes[turn++ % size_count] * 7);
        const std::vector<uint8_t> buffer(stream.begin() + at, stream.begin() + at + chunk);
        const kv::WireStep step = codec.Step(buffer);
        Check(step.consumed <= chunk);
        at += step.consumed;
        if (step.event == kv::WireEvent::kNeedMore) {
            Check(step.consumed == chunk);
            continue;
        }
        const kv::WireMessage& m = codec.Message();
        seen.push_back({step.event, m.id, m.piece, m.begin, m.length, at});
        if (step.event == kv::WireEvent::kViolation) {
            Check(codec.Violation() != kv::WireViolation::kNone);
            Check(!kv::WireViolationLogText(codec.Violation()).empty());
            const kv::WireStep again = codec.Step(buffer);
            Check(again.event == kv::WireEvent::kViolation && again.consumed == 0);
            break;
        }
        Check(step.event == kv::WireEvent::kHandshake || step.event == kv::WireEvent::kMessage);
        if (step.event == kv::WireEvent::kMessage) CheckMessage(m, g, unknown);
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Four bytes choose the torrent's shape, how many of the next bytes pick chunk sizes,
    // whether the peer offers extensions (0x20 of the fourth) and whether the pieces are not
    // known yet, as for a magnet link's torrent (0x10).
    if (size < 4) return 0;
    const bool unknown = (data[3] & 0x10) != 0;
    const bool extensions = (data[3] & 0x20) != 0;
    const uint32_t piece_count = 1 + (data[0] | data[1] << 8) * 4;  // up to 262,141 pieces
    const uint32_t last_piece = 1 + data[2] * 128;
    const kv::BlockGeometry g{32768, piece_count, uint64_t{piece_count - 1} * 32768 + last_piece};
    const size_t size_count = std::min<size_t>(data[3] % 16, size - 4);
    const uint8_t* sizes = data + 4;
    data += 4 + size_count;
    size -= 4 + size_count;

    kv::InfoHash hash{};
    kv::PeerId id{};
    kv::WireHandshakeBytes handshake = kv::EncodeHandshake(hash, id);
    if (!extensions) std::fill(handshake.begin() + 20, handshake.begin() + 28, 0);
    std::vector<uint8_t> stream(handshake.begin(), handshake.end());
    stream.insert(stream.end(), data, data + size);

    const std::vector<Seen> whole = Run(g, unknown, stream, nullptr, 0);
    Check(!whole.empty() && whole[0].event == kv::WireEvent::kHandshake);
    Check(Run(g, unknown, stream, sizes, size_count) == whole);
    return 0;
}
