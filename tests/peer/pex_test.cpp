// Peer exchange (ut_pex): the message codec, what we tell a peer, which of the peers we are
// told become records, and the extension on a live connection.
#include <gtest/gtest.h>

#include <string>

#include "engine/own_address.h"
#include "engine/peer_record.h"
#include "net/ip_filter.h"
#include "peer/extension_table.h"
#include "peer/pex_extension.h"
#include "peer/pex_message.h"
#include "tests/peer/peer_session_fixture.h"

namespace kv {
namespace {

using test::LargeFixture;
using PexSessionTest = test::PeerSessionFixture;

constexpr uint32_t kA = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kB = 0x0A000002;
constexpr uint32_t kC = 0xC0A80105;  // 192.168.1.5

std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Compact entries as a peer writes them.
std::string Compact(std::initializer_list<PexPeer> peers) {
    std::string out;
    for (const PexPeer& p : peers) {
        const char entry[6] = {
            static_cast<char>(p.address >> 24), static_cast<char>(p.address >> 16),
            static_cast<char>(p.address >> 8),  static_cast<char>(p.address),
            static_cast<char>(p.port >> 8),     static_cast<char>(p.port)};
        out.append(entry, 6);
    }
    return out;
}

std::string BStr(const std::string& key, const std::string& value) {
    return std::to_string(key.size()) + ":" + key + std::to_string(value.size()) + ":" + value;
}

TEST(PexMessageTest, RoundTripAndTheBoundsOfWhatAPeerSends) {
    const PexMessage m{{{kA, 6881, kPexFlagSeed}, {kC, 51413, kPexFlagConnectable}}, {{kB, 1, 0}}};
    EXPECT_EQ(DecodePexMessage(EncodePexMessage(m)), m);
    // Keys sorted, "added.f" one byte per added peer.
    const std::vector<uint8_t> wire = EncodePexMessage(PexMessage{{{kA, 0x1AE1, 2}}, {}});
    EXPECT_EQ(std::string(wire.begin(), wire.end()), "d5:added6:" + Compact({{kA, 0x1AE1, 0}}) +
                                                         "7:added.f1:\x02"
                                                         "7:dropped0:e");

    struct Case {
        const char* what;
        std::string payload;
        std::optional<PexMessage> expected;
    };
    std::initializer_list<PexPeer> one = {{kA, 6881, 0}};
    std::string sixty;
    for (uint32_t i = 0; i < 60; ++i)
        sixty += Compact({{kA + i, 6881, 0}});
    PexMessage first_fifty;
    for (uint32_t i = 0; i < kPexMaxPeers; ++i)
        first_fifty.added.push_back({kA + i, 6881, 0});
    const Case cases[] = {
        {"not bencoded", "added", std::nullopt},
        {"a list, not a dictionary", "le", std::nullopt},
        {"an empty dictionary", "de", PexMessage{}},
        {"a torn entry: the list is skipped", "d" + BStr("added", Compact(one) + "xy") + "e",
         PexMessage{}},
        {"added of the wrong kind", "d5:addedi1ee", PexMessage{}},
        {"flags missing: none", "d" + BStr("added", Compact(one)) + "e",
         PexMessage{{{kA, 6881, 0}}, {}}},
        {"flags short: none",
         "d" + BStr("added", Compact(one) + Compact(one)) + BStr("added.f", "\x02") + "e",
         PexMessage{{{kA, 6881, 0}, {kA, 6881, 0}}, {}}},
        {"sixty added: the first fifty", "d" + BStr("added", sixty) + "e", first_fifty},
        {"sixty dropped: the first fifty", "d" + BStr("dropped", sixty) + "e",
         PexMessage{{}, first_fifty.added}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodePexMessage(Bytes(c.payload)), c.expected) << c.what;
    }
    // What we send is bounded the same way.
    PexMessage many;
    for (uint32_t i = 0; i < 60; ++i)
        many.added.push_back({kA + i, 6881, 0});
    EXPECT_EQ(DecodePexMessage(EncodePexMessage(many))->added.size(), kPexMaxPeers);
}

TEST(PexDiffTest, TellsWhatChangedSinceTheLastMessage) {
    const PexPeer a{kA, 6881, 0}, b{kB, 6881, kPexFlagSeed}, c{kC, 6881, 0};
    std::vector<PexPeer> sent;
    PexMessage m = PexDiff(sent, {a, b});
    EXPECT_EQ(m, (PexMessage{{a, b}, {}}));
    PexApply(sent, m);
    m = PexDiff(sent, {b, c, PexPeer{kA, 7000, 0}});  // a moved to another port
    EXPECT_EQ(m, (PexMessage{{c, PexPeer{kA, 7000, 0}}, {PexPeer{kA, 6881, 0}}}));
    PexApply(sent, m);
    EXPECT_EQ(PexDiff(sent, {b, c, PexPeer{kA, 7000, 0}}), PexMessage{});

    std::vector<PexPeer> hundred;
    for (uint32_t i = 0; i < 100; ++i)
        hundred.push_back({kA + i, 6881, 0});
    m = PexDiff({}, hundred);
    EXPECT_EQ(m.added.size(), kPexMaxPeers);
    EXPECT_EQ(PexDiff(hundred, {}).dropped.size(), kPexMaxPeers);
}

class PexIntakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t = &h.Add(test::SmallMultiFile());
        lock = std::unique_lock(EngineLock);
    }
    void TearDown() override {
        GlobalIpFilter().Clear();
        lock.unlock();
    }
    size_t Records(PeerSource source) const {
        size_t n = 0;
        for (const auto& r : t->peer_records)
            n += r->source == source ? 1 : 0;
        return n;
    }

    test::EngineHarness h;
    Torrent* t = nullptr;
    std::unique_lock<std::recursive_mutex> lock;
};

TEST_F(PexIntakeTest, AddedPeersBecomeRecordsUnderTheRulesOfOutsideAddresses) {
    h.engine->config.bind_port = 6881;
    OwnAddressLearn(*h.engine, kC);
    GlobalIpFilter().Assign({{kB, kB}});
    (void)PeerRecordAdd(*t, nullptr, std::nullopt, 0x0A000009, 6881, PeerSource::kTracker);
    const PexMessage m{{
                           {kA, 6881, 0},          // taken
                           {kB, 6881, 0},          // blocked by the filter
                           {kC, 6881, 0},          // ourselves
                           {kC, 6882, 0},          // our address, another port: someone else
                           {0xE0000001, 6881, 0},  // multicast
                           {0xFFFFFFFF, 6881, 0},  // broadcast
                           {0x0A000003, 0, 0},     // no port
                           {0x0A000009, 7000, 0},  // known from the tracker: refreshed only
                       },
                       {{kA, 6881, 0}}};  // dropped peers are not forgotten
    EXPECT_EQ(PexIntake(*h.engine, *t, m), 2u);
    EXPECT_EQ(Records(PeerSource::kPex), 2u);
    EXPECT_EQ(Records(PeerSource::kTracker), 1u);
    for (const auto& r : t->peer_records) {
        EXPECT_NE(r->address, kB);
        if (r->address == 0x0A000009) {
            EXPECT_EQ(r->port, 7000);
        }
    }
}

TEST_F(PexIntakeTest, ATorrentKeepsABoundedNumberOfPexRecordsAndAPrivateOneNone) {
    PexMessage m;
    for (uint32_t i = 0; i < kPexMaxRecords + 30; ++i) {
        m.added.push_back({0x0B000000 + i, 6881, 0});
        if (m.added.size() == kPexMaxPeers) {
            (void)PexIntake(*h.engine, *t, m);
            m.added.clear();
        }
    }
    (void)PexIntake(*h.engine, *t, m);
    EXPECT_EQ(Records(PeerSource::kPex), kPexMaxRecords);
    // Still refreshed when known.
    EXPECT_EQ(PexIntake(*h.engine, *t, PexMessage{{{0x0B000000, 7000, 0}}, {}}), 0u);
    EXPECT_EQ(t->peer_records.front()->port, 7000);

    Torrent& secret = h.Add(test::SmallMultiFile(2));
    ASSERT_NE(secret.metainfo, nullptr);
    secret.metainfo->is_private = true;
    EXPECT_FALSE(PexAllowed(secret));
    EXPECT_EQ(PexIntake(*h.engine, secret, PexMessage{{{kA, 6881, 0}}, {}}), 0u);
    EXPECT_TRUE(secret.peer_records.empty());
}

// A peer that announces ut_pex gets our first message at the next second and then at most one
// a minute; its own messages are taken at most every 45 seconds, and one that is not a
// dictionary ends the connection.
TEST_F(PexSessionTest, MessagesBothWaysOnALiveConnection) {
    Torrent& t = Start(LargeFixture(), true);
    Connect(/*extensions=*/true);
    Send(EncodeExtended(0, Bytes("d1:md6:ut_pexi7eee")));
    ASSERT_EQ(conn->PeerExtensionId(kExtensionPex), 7);
    Second();
    std::vector<WireMessage> got = reader->Take(WireMessageId::kExtended);
    ASSERT_EQ(got.size(), 2u);  // our extended handshake, the first PEX message
    EXPECT_EQ(got[1].extension, 7);
    EXPECT_EQ(DecodePexMessage(got[1].extended), PexMessage{});
    for (int i = 0; i < 30; ++i)
        Second();
    EXPECT_EQ(reader->Count(WireMessageId::kExtended), 2u);  // nothing new, nothing sent

    // Loopback addresses: the network thread does not run, but nothing is dialled elsewhere
    // even if it did.
    constexpr uint32_t kA = 0x7F000005;
    constexpr uint32_t kB = 0x7F000006;
    const auto pex = [](std::initializer_list<PexPeer> added) {
        return EncodeExtended(kExtensionPex, Bytes("d" + BStr("added", Compact(added)) + "e"));
    };
    Send(pex({{kA, 6881, 0}}));
    Send(pex({{kB, 6881, 0}}));            // too soon: ignored
    ASSERT_EQ(t.peer_records.size(), 2u);  // the connected peer and kA
    EXPECT_EQ(t.peer_records.back()->address, kA);
    EXPECT_EQ(t.peer_records.back()->source, PeerSource::kPex);
    for (uint32_t i = 0; i < kPexMinReceiveSeconds; ++i)
        Second();
    Send(pex({{kB, 6881, 0}}));
    EXPECT_EQ(t.peer_records.size(), 3u);
    EXPECT_TRUE(ConnectionOpen());
    Send(EncodeExtended(kExtensionPex, Bytes("i1e")));
    EXPECT_FALSE(ConnectionOpen());
}

}  // namespace
}  // namespace kv
