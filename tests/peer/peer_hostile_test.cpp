// Peers that break the protocol are cut off, each with its log line, while a transfer
// between two engines goes on beside them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/peer_record.h"
#include "peer/peer_log.h"
#include "tests/peer/peer_test_support.h"

namespace kv {
namespace {

using test::PeerNode;
using test::RawPeer;
using test::TorrentFixture;

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) {
    return std::vector<uint8_t>(bytes);
}

std::vector<uint8_t> Text(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct HostileCase {
    std::string name;
    // Which of the seed's torrents the peer names: 0 the complete one, 1 the empty one.
    int torrent;
    // Sent after the handshake (or instead of it, when raw).
    std::vector<uint8_t> bytes;
    bool raw;  // send only `bytes`, no handshake
    std::vector<std::string> log_lines;
};

// Each case opens its own raw connection to the seed and checks that the seed drops it and writes
// the expected log lines. Meanwhile the leech keeps downloading `shared` from the seed, and at the
// end it must have finished with no waste.
TEST(PeerHostileTest, BrokenPeersAreCutOffWithTheirLogLineWhileATransferGoesOn) {
    PeerNode seed('S');
    PeerNode leech('L');
    const TorrentFixture shared = test::SmallMultiFile(3);
    const TorrentFixture complete = test::SmallSingleFile(4);  // 100000 bytes: 4 pieces
    const TorrentFixture missing = test::SmallSingleFile(5);
    seed.AddSeed(shared);
    Torrent& target = seed.AddSeed(complete);
    // Has no data, so a request on it is for a piece the seed lacks. Case torrent 1 names it.
    Torrent& empty = seed.AddEmpty(missing);
    Torrent& to = leech.AddEmpty(shared);
    ASSERT_TRUE(seed.Start());
    ASSERT_TRUE(leech.Start());
    {
        std::lock_guard lock(EngineLock);
        // The leech dials the seed under the engine lock, before any hostile peer connects.
        ASSERT_TRUE(TorrentAddPeer(to, test::kLoopback, seed.port()));
    }
    // The cases count log lines of these two kinds.
    test::ScopedLoggerMask mask(kLogConnection | kLogBadRequest);

    // One flipped byte gives a hash that matches none of the seed's torrents. The raw case with no
    // bytes hands it over in its handshake.
    InfoHash unknown = target.info_hash;
    unknown[7] ^= 0x55;
    const std::string garbage =
        "this is no handshake at all, only some text from a confused client";
    // For each case that is not raw, the handshake names a real torrent, so only the bytes that
    // follow it break the protocol.
    const std::vector<HostileCase> cases = {
        {"garbage",
         0,
         std::vector<uint8_t>(garbage.begin(), garbage.end()),
         true,
         {"Disconnect: Bad header"}},
        {"unknown torrent", 0, {}, true, {"Disconnect: No such torrent"}},
        {"oversized length",
         0,
         Bytes({0x10, 0x00, 0x00, 0x00, 7}),
         false,
         {"Disconnect: Bad packet"}},
        {"unknown id", 0, Bytes({0, 0, 0, 1, 9}), false, {"Disconnect: Bad packet"}},
        {"have past the last piece",
         0,
         Bytes({0, 0, 0, 5, 4, 0, 0, 0, 4}),
         false,
         {"Disconnect: Bad packet"}},
        {"bitfield of the wrong length",
         0,
         Bytes({0, 0, 0, 3, 5, 0xF0, 0}),
         false,
         {"Disconnect: Bad packet"}},
        {"request longer than a block",
         0,
         Bytes({0, 0, 0, 13, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x01}),
         false,
         {"Disconnect: Bad packet"}},
        {"request for a piece we lack",
         1,
         Bytes({0, 0, 0, 13, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00}),
         false,
         {"Got PieceRequest i don't have: 0:0->16384", "Disconnect: Bad packet"}},
        {"end of stream", 0, {}, false, {"Disconnect: Peer EOF."}},
        // Handed to the embedded tracker, which refuses the lower-case method and closes.
        {"tracker request", 0, Text("get /announce HTTP/1.1\r\n\r\n"), true, {}},
    };

    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log store makes each case count only its own lines.
        GlobalLogStore().Clear();
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(seed.port()));
        // Raw cases skip the handshake. The one raw case without bytes sends the unknown hash
        // instead.
        if (!c.raw) {
            const Torrent& named = c.torrent == 0 ? target : empty;
            peer.SendHandshake(named.info_hash, test::TestPeerId('H', "-XX0001-"));
        } else if (c.bytes.empty()) {
            peer.SendHandshake(unknown, test::TestPeerId('H', "-XX0001-"));
        }
        peer.Send(c.bytes);
        // A half-close lets the seed read end of stream while the peer can still see the seed
        // close.
        if (c.name == "end of stream") ::shutdown(peer.fd(), SHUT_WR);
        EXPECT_TRUE(peer.WaitClosed());
        // The log lines are counted only after the seed has removed the connection from both
        // torrents, by which point its disconnect line has been written.
        ASSERT_TRUE(seed.h.WaitFor([&] { return target.peers.empty() && empty.peers.empty(); }));
        std::lock_guard lock(EngineLock);
        for (const std::string& line : c.log_lines)
            EXPECT_EQ(test::CountLogLines(line), 1u) << line;
        // A case that lists no lines must leave the log empty, as the tracker request does.
        if (c.log_lines.empty()) {
            EXPECT_EQ(test::EngineHarness::LogLines().size(), 0u);
        }
    }

    // The transfer must still complete once every hostile peer is gone.
    ASSERT_TRUE(leech.h.WaitFor([&] { return TorrentIsComplete(to); }, 60000));
    std::lock_guard lock(EngineLock);
    // The leech's record of the seed shows no attempts, and no bytes were wasted.
    EXPECT_EQ(to.peer_records.front()->attempts, 0);
    EXPECT_EQ(to.wasted_bytes, 0u);
}

}  // namespace
}  // namespace kv
