#include "engine/metadata_fetch.h"

#include <gtest/gtest.h>

#include <string>

#include "util/sha1.h"

namespace kv {
namespace {

using Outcome = MetadataFetch::Outcome;

// A dictionary of two whole pieces and a short third.
std::string Dictionary() {
    std::string bytes(2 * kMetadataBlockSize + 100, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 13);
    return bytes;
}

std::span<const uint8_t> Piece(const std::string& whole, uint32_t piece) {
    const size_t begin = size_t{piece} * kMetadataBlockSize;
    const size_t length = std::min<size_t>(kMetadataBlockSize, whole.size() - begin);
    return {reinterpret_cast<const uint8_t*>(whole.data()) + begin, length};
}

TEST(MetadataFetchTest, PiecesFromSeveralPeersAssembleInAnyOrder) {
    const std::string dict = Dictionary();
    const uint32_t size = static_cast<uint32_t>(dict.size());
    MetadataFetch fetch(Sha1Hash(dict));
    EXPECT_FALSE(fetch.NextRequest(1, 100));  // no size known yet
    ASSERT_TRUE(fetch.OfferSize(size));
    EXPECT_FALSE(fetch.OfferSize(size + 1));  // a peer that disagrees is not asked
    EXPECT_EQ(fetch.piece_count(), 3u);

    EXPECT_EQ(fetch.NextRequest(1, 100), 0u);
    EXPECT_EQ(fetch.NextRequest(2, 100), 1u);
    EXPECT_EQ(fetch.NextRequest(2, 100), 2u);
    EXPECT_FALSE(fetch.NextRequest(3, 101));  // every piece is asked of someone

    // Out of order; the piece asked of another peer, and the same piece twice, are not taken.
    EXPECT_EQ(fetch.Receive(2, 2, size, Piece(dict, 2)), Outcome::kStored);
    EXPECT_EQ(fetch.Receive(1, 1, size, Piece(dict, 1)), Outcome::kIgnored);
    EXPECT_EQ(fetch.Receive(2, 2, size, Piece(dict, 2)), Outcome::kIgnored);
    EXPECT_EQ(fetch.Receive(2, 1, size, Piece(dict, 1)), Outcome::kStored);

    // Peer 1 keeps piece 0 waiting: after the time-out another peer is asked.
    EXPECT_FALSE(fetch.NextRequest(3, 100 + kMetadataRequestSeconds - 1));
    EXPECT_EQ(fetch.NextRequest(3, 100 + kMetadataRequestSeconds), 0u);
    EXPECT_EQ(fetch.Receive(3, 0, size, Piece(dict, 0)), Outcome::kComplete);
    EXPECT_EQ(fetch.Take(), dict);
}

TEST(MetadataFetchTest, BadPiecesAreThePeersFaultAndAFailedWholeBlamesItsSenders) {
    const std::string dict = Dictionary();
    const uint32_t size = static_cast<uint32_t>(dict.size());
    MetadataFetch fetch(Sha1Hash(dict));
    ASSERT_TRUE(fetch.OfferSize(size));
    ASSERT_EQ(fetch.NextRequest(1, 5), 0u);
    ASSERT_EQ(fetch.NextRequest(1, 5), 1u);
    ASSERT_EQ(fetch.NextRequest(2, 5), 2u);

    struct Case {
        const char* what;
        uint32_t piece;
        uint32_t total;
        std::span<const uint8_t> data;
    };
    const Case bad[] = {
        {"no such piece", 3, size, Piece(dict, 2)},
        {"another total size", 0, size + 1, Piece(dict, 0)},
        {"a short whole piece", 0, size, Piece(dict, 0).first(100)},
        {"a last piece of a whole block", 2, size, Piece(dict, 0)},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fetch.Receive(1, c.piece, c.total, c.data), Outcome::kBad);
    }

    // Peer 2 sends garbage of the right length: the whole fails and both senders are named.
    std::string garbage(Piece(dict, 2).size(), 'x');
    EXPECT_EQ(fetch.Receive(1, 0, size, Piece(dict, 0)), Outcome::kStored);
    EXPECT_EQ(fetch.Receive(1, 1, size, Piece(dict, 1)), Outcome::kStored);
    EXPECT_EQ(fetch.Receive(2, 2, size,
                            {reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()}),
              Outcome::kHashFail);
    EXPECT_EQ(fetch.Blamed(), (std::vector<uint64_t>{1, 2}));
    // Started over: the size is open again, and nothing is asked until one is offered.
    EXPECT_FALSE(fetch.has_size());
    EXPECT_FALSE(fetch.NextRequest(3, 6));
    ASSERT_TRUE(fetch.OfferSize(size));
    EXPECT_EQ(fetch.NextRequest(3, 6), 0u);
}

TEST(MetadataFetchTest, SizesOutsideTheTorrentFileBoundAreRefused) {
    MetadataFetch fetch(InfoHash{});
    EXPECT_FALSE(fetch.OfferSize(0));
    EXPECT_FALSE(fetch.OfferSize(kMaxMetadataSize + 1));
    EXPECT_FALSE(fetch.has_size());
    EXPECT_TRUE(fetch.OfferSize(kMaxMetadataSize));
    EXPECT_EQ(fetch.piece_count(), kMaxMetadataSize / kMetadataBlockSize);
}

TEST(MetadataFetchTest, RejectedAndAbandonedPiecesGoToOtherPeers) {
    MetadataFetch fetch(InfoHash{});
    ASSERT_TRUE(fetch.OfferSize(kMetadataBlockSize * 2));
    ASSERT_EQ(fetch.NextRequest(1, 1), 0u);
    ASSERT_EQ(fetch.NextRequest(2, 1), 1u);
    fetch.Rejected(1, 0);
    EXPECT_EQ(fetch.NextRequest(3, 1), 0u);
    fetch.PeerGone(2);
    EXPECT_EQ(fetch.NextRequest(3, 1), 1u);
    // A peer holds at most a few requests at once.
    MetadataFetch many(InfoHash{});
    ASSERT_TRUE(many.OfferSize(kMetadataBlockSize * 10));
    for (uint32_t i = 0; i < kMetadataRequestsPerPeer; ++i)
        EXPECT_EQ(many.NextRequest(1, 1), i);
    EXPECT_FALSE(many.NextRequest(1, 1));
}

}  // namespace
}  // namespace kv
