/*
 * Tests how tracker request URLs are built and how tracker and scrape replies are parsed, all as
 * pure functions with no engine behind them. Str, Hash and Id build the bencoded strings, info
 * hash and peer ids that the cases feed in. Announce cases fix the order of the query fields and
 * how a URL that already has a query is joined. Reply cases pin down the status texts and the
 * interval clamp. They also check which peers are kept, the kMaxReplyPeers bound, and that data
 * passed over is not allocated, as counted by AllocationProbe.
 */
#include "engine/tracker_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/tracker_tier.h"
#include "engine/tracker_url.h"
#include "tests/bencode/allocation_probe.h"

namespace kv {
namespace {

// Bencodes a byte string with its decimal length: "abc" becomes "3:abc".
std::string Str(const std::string& s) {
    return std::to_string(s.size()) + ":" + s;
}

// Byte i is i * 13, so byte 1 is 13 and byte 2 is 26.
InfoHash Hash() {
    InfoHash h;
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<uint8_t>(i * 13);  // some bytes escape, letters and digits do not
    return h;
}

// Id('k') is passed as our own id to the parser, so a dictionary peer whose id is 20 'k's is
// dropped.
PeerId Id(char fill) {
    PeerId id;
    id.fill(static_cast<uint8_t>(fill));
    return id;
}

// The escaped form of Hash() expected in the URLs, shared by the announce and scrape cases.
constexpr const char* kEscapedHash = "%00%0d%1a%274AN%5bhu%82%8f%9c%a9%b6%c3%d0%dd%ea%f7";

TEST(TrackerUrlTest, AnnounceUrlCarriesTheFieldsInOrder) {
    AnnounceParams p;
    p.info_hash = Hash();
    p.peer_id = Id('x');
    p.port = 6881;
    p.left = 1000;
    const std::string x20 = "xxxxxxxxxxxxxxxxxxxx";
    const std::string common = std::string("info_hash=") + kEscapedHash + "&peer_id=" + x20 +
                               "&port=6881&uploaded=0&downloaded=0&left=1000";
    struct Case {
        const char* url;
        TrackerEvent event;
        uint32_t ip;
        std::string expected;
    } cases[] = {
        {"http://t/announce", TrackerEvent::kStarted, 0,
         "http://t/announce?" + common + "&event=started&numwant=200&compact=1&no_peer_id=1"},
        {"http://t/announce?k=1", TrackerEvent::kNone, 0,
         "http://t/announce?k=1&" + common + "&numwant=200&compact=1&no_peer_id=1"},
        {"http://t/a", TrackerEvent::kCompleted, 0x0A4D0102,
         "http://t/a?" + common +
             "&event=completed&numwant=200&compact=1&no_peer_id=1&ip=10.77.1.2"},
        {"http://t/a", TrackerEvent::kStopped, 0,
         "http://t/a?" + common + "&event=stopped&numwant=0&compact=1&no_peer_id=1"},
    };
    // A URL that already has a query is joined with "&" instead of "?". kNone sends no event, and
    // kStopped asks for numwant=0. The ip field is added only for a nonzero reported address,
    // written dotted: 0x0A4D0102 becomes 10.77.1.2.
    for (const Case& c : cases) {
        p.url = c.url;
        p.event = c.event;
        p.reported_address = c.ip;
        EXPECT_EQ(AnnounceUrl(p), c.expected) << c.url;
    }
    // 64-bit counters and a URL far longer than any fixed buffer.
    const std::string long_announce = "http://t/" + std::string(10000, 'a');
    p.url = long_announce;
    // Five billion does not fit in 32 bits, so the check shows the counter is printed in full.
    p.uploaded = 5'000'000'000;
    p.event = TrackerEvent::kNone;
    const std::string long_url = AnnounceUrl(p);
    EXPECT_EQ(long_url.rfind(long_announce + "?info_hash=", 0), 0u);
    EXPECT_NE(long_url.find("&uploaded=5000000000&"), std::string::npos);
}

TEST(TrackerUrlTest, ScrapeUrlReplacesTheAnnounceComponent) {
    const std::string hash = std::string("info_hash=") + kEscapedHash;
    struct Case {
        const char* announce;
        std::string expected;
    } cases[] = {
        {"http://t:80/announce", "http://t:80/scrape?" + hash},
        {"http://t/x/announce.php?k=1", "http://t/x/scrape.php?k=1&" + hash},
        {"http://t/announce/", ""},  // the last component is empty
        {"http://t/tracker", ""},
        {"http://t/Announce", ""},
        {"no slash", ""},
    };
    // The last path component must start with exactly "announce" (case-sensitive) and becomes
    // "scrape", keeping what follows it; any other form gives the empty string.
    for (const Case& c : cases)
        EXPECT_EQ(ScrapeUrl(c.announce, Hash()), c.expected) << c.announce;
}

TEST(TrackerReplyTest, FailuresAndFormats) {
    struct Case {
        std::string body;
        TrackerReplyKind kind;
        const char* status;
        std::optional<uint32_t> interval;
    } cases[] = {
        {"<html>", TrackerReplyKind::kUndecodable, "Tracker sending invalid data.", {}},
        {"", TrackerReplyKind::kUndecodable, "Tracker sending invalid data.", {}},
        {"li1ee", TrackerReplyKind::kFailed, "Tracker reply in bad format", {}},
        {"d14:failure reason8:not heree", TrackerReplyKind::kFailed, "Failure: not here", {}},
        {"d8:intervali30ee", TrackerReplyKind::kFailed, "Tracker reply has no peers field", 60},
        {"d8:intervali7200e5:peersi1ee", TrackerReplyKind::kFailed,
         "Tracker reply has no peers field", 3600},
        {"d5:peers5:abcdee", TrackerReplyKind::kFailed, "Peers field is of invalid length", 60},
        {"d8:intervali900e5:peers0:e", TrackerReplyKind::kOk, "", 900},
        {"d8:intervali-5e5:peerslee", TrackerReplyKind::kOk, "", 60},
        {"d8:intervali4294967326e5:peerslee", TrackerReplyKind::kOk, "", 3600},
    };
    // An interval is present only when a dictionary was decoded. It is held to 60–3600: 30 and -5
    // become 60, while 7200 and 4294967326 (beyond 32 bits) become 3600. No case yields peers.
    for (const Case& c : cases) {
        const TrackerReply reply = ParseTrackerReply(c.body, Id('k'));
        EXPECT_EQ(reply.kind, c.kind) << c.body;
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.interval, c.interval) << c.body;
        EXPECT_TRUE(reply.peers.empty()) << c.body;
    }
}

TEST(TrackerReplyTest, CompactPeers) {
    const std::string peers("\x0a\x4d\x00\x02\x1a\xe1\xc0\xa8\x01\x01\x00\x50", 12);
    const TrackerReply reply = ParseTrackerReply("d5:peers" + Str(peers) + "e", Id('k'));
    ASSERT_EQ(reply.kind, TrackerReplyKind::kOk);
    ASSERT_EQ(reply.peers.size(), 2u);
    EXPECT_EQ(reply.peers[0].address, 0x0A4D0002u);
    EXPECT_EQ(reply.peers[0].port, 6881);
    EXPECT_EQ(reply.peers[1].address, 0xC0A80101u);
    EXPECT_EQ(reply.peers[1].port, 80);
    // Compact entries carry no peer id.
    EXPECT_FALSE(reply.peers[0].peer_id);
}

TEST(TrackerReplyTest, DictionaryPeersSkipOurOwnIdAndKeepHostNames) {
    const std::string own(20, 'k');
    const std::string other(20, 'o');
    const std::string body =
        "d5:peersl"
        "d2:ip8:10.0.0.17:peer id" +
        Str(own) +
        "4:porti1ee"  // us
        "d2:ip8:10.0.0.27:peer id" +
        Str(other) +
        "4:porti2ee"                      // id kept
        "d2:ip12:Host.Example4:porti3ee"  // a name
        "d2:ip8:10.0.0.37:peer id3:abce"  // no port
        "d4:porti4ee"                     // no ip
        "i5e"                             // not a dict
        "d2:ip0:4:porti6ee"               // empty name
        "d2:ip" +
        Str(std::string(300, 'h')) +
        "4:porti7ee"  // too long
        "ee";
    const TrackerReply reply = ParseTrackerReply(body, Id('k'));
    ASSERT_EQ(reply.kind, TrackerReplyKind::kOk);
    // Of the eight entries, three are kept: the other id, the host name, and the one without a
    // port (port -1). Our own id, the missing ip, the non-dictionary, the empty name and the
    // 300-byte name are dropped.
    ASSERT_EQ(reply.peers.size(), 3u);
    EXPECT_EQ(reply.peers[0].address, 0x0A000002u);
    EXPECT_EQ(reply.peers[0].peer_id, Id('o'));
    EXPECT_EQ(reply.peers[0].port, 2);
    EXPECT_EQ(reply.peers[1].address, 0u);
    EXPECT_EQ(reply.peers[1].host, "Host.Example");
    EXPECT_EQ(reply.peers[2].address, 0x0A000003u);
    EXPECT_FALSE(reply.peers[2].peer_id);  // a "peer id" that is not 20 bytes is ignored
    EXPECT_EQ(reply.peers[2].port, -1);
}

TEST(TrackerReplyTest, AHugePeerListIsCutToTheBound) {
    std::string compact;
    // The low three bytes of i make every one of the 50000 entries a different address.
    for (uint32_t i = 0; i < 50000; ++i) {
        const char entry[6] = {
            10,   static_cast<char>(i >> 16), static_cast<char>(i >> 8), static_cast<char>(i),
            0x1a, static_cast<char>(0xe1)};
        compact.append(entry, 6);
    }
    TrackerReply reply = ParseTrackerReply("d5:peers" + Str(compact) + "e", Id('k'));
    ASSERT_EQ(reply.kind, TrackerReplyKind::kOk);
    EXPECT_EQ(reply.peers.size(), kMaxReplyPeers);

    std::string list = "d5:peersl";
    for (int i = 0; i < 5000; ++i)
        list += "d2:ip7:1.2.3.44:porti" + std::to_string(i + 1) + "ee";
    reply = ParseTrackerReply(list + "ee", Id('k'));
    ASSERT_EQ(reply.kind, TrackerReplyKind::kOk);
    EXPECT_EQ(reply.peers.size(), kMaxReplyPeers);
}

// A tracker may send megabytes; the reply is handled on the network thread with the engine
// locked, so what lies beyond the peers kept must be stepped over, not built up value by value.
TEST(TrackerReplyTest, WhatIsNotKeptIsSteppedOverWithoutBuildingIt) {
    // A thousand real peers, then 300000 empty dictionaries in the same list, and a junk list of
    // 300000 one-element lists ahead of the interval.
    std::string peers;
    for (int i = 0; i < 1000; ++i)
        peers += "d2:ip9:127.0.0.14:porti" + std::to_string(i + 1) + "ee";
    std::string empties;
    for (int i = 0; i < 300000; ++i)
        empties += "de";
    std::string junk = "l";
    for (int i = 0; i < 300000; ++i)
        junk += "li1ee";
    junk += "e";
    const std::string announce = "d1:a" + junk + "8:intervali900e5:peersl" + peers + empties + "ee";
    const std::string scrape = "d1:a" + junk + "5:filesd1:xd8:completei3e1:z" + junk + "eee";

    // Counts allocations from here until count() is read.
    test::AllocationProbe probe;
    const TrackerReply reply = ParseTrackerReply(announce, Id('k'));
    const ScrapeCounts counts = ParseScrapeReply(scrape);
    const size_t allocations = probe.count();
    ASSERT_EQ(reply.kind, TrackerReplyKind::kOk);
    EXPECT_EQ(reply.peers.size(), kMaxReplyPeers);
    // Ports run 1 to 1000 in order, so the last real peer is the last kept and the bound is
    // reached exactly there.
    EXPECT_EQ(reply.peers.back().port, 1000);
    EXPECT_EQ(reply.interval, 900u);
    EXPECT_EQ(counts.seeds, 3);
    // A few per peer kept, none per value passed over.
    EXPECT_LT(allocations, 5000u);
    // The whole reply is still checked: damage past the peers fails it.
    EXPECT_EQ(ParseTrackerReply(announce.substr(0, announce.size() - 1), Id('k')).kind,
              TrackerReplyKind::kUndecodable);
}

TEST(ScrapeReplyTest, FirstFileEntryGivesTheCounts) {
    struct Case {
        const char* body;
        uint16_t seeds;
        uint16_t leechers;
    } cases[] = {
        {"d5:filesd20:aaaaaaaaaaaaaaaaaaaad8:completei5e10:incompletei7eeee", 5, 7},
        {"d5:filesd1:xd8:completei3ee1:yd8:completei9eeee", 3, 0},  // first entry, any key
        {"d5:filesd1:xi1e1:yd8:completei9eeee", 0, 0},  // the first entry is no dictionary
        {"d5:filesdee", 0, 0},
        {"d5:fileslee", 0, 0},
        {"garbage", 0, 0},
        {"d5:filesd1:xd8:completei70000e10:incompletei-1eeee", 65535, 0},
    };
    // The first entry under "files" decides, whatever its key. If it is not a dictionary, or if
    // "files" is empty, is a list, or is missing, the counts are 0. Counts over 65535 are held
    // there, and a negative count reads as 0.
    for (const Case& c : cases) {
        const ScrapeCounts counts = ParseScrapeReply(c.body);
        EXPECT_EQ(counts.seeds, c.seeds) << c.body;
        EXPECT_EQ(counts.leechers, c.leechers) << c.body;
    }
}

}  // namespace
}  // namespace kv
