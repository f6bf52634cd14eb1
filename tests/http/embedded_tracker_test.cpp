// The embedded tracker's answers, without sockets: request lines, announces, the peer lists,
// expiry and the bounds on what it keeps.
#include "http/embedded_tracker.h"

#include <gtest/gtest.h>

#include <set>

#include "http/tracker_request.h"
#include "tests/http/tracker_reply.h"
#include "util/random.h"

namespace kv {
namespace {

using test::AnnounceParams;
using test::AnnounceQueryText;
using test::Id20;
using test::ParseReply;

constexpr uint32_t kA = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kB = 0x0A000002;  // 10.0.0.2
// A fixed clock passed as "now"; tests add seconds to it to order announces and to age peers.
constexpr int64_t kNow = 1'700'000'000;

// Callers pass 20-byte strings, the size Id20 builds, and they are copied byte for byte into the
// hash.
InfoHash HashOf(const std::string& bytes) {
    InfoHash h;
    std::copy(bytes.begin(), bytes.end(), h.begin());
    return h;
}

// Returns 0 both for an empty swarm and for a hash the tracker has no record of.
size_t PeerCount(EmbeddedTracker& tracker, const std::string& hash = Id20('H')) {
    const TrackedTorrent* t = tracker.swarms().Find(HashOf(hash));
    return t == nullptr ? 0 : t->peers.size();
}

// Sends the query built from p as an announce target, from kA at kNow unless told otherwise, and
// returns the whole HTTP reply text.
std::string Announce(EmbeddedTracker& tracker, const AnnounceParams& p, uint32_t address = kA,
                     int64_t now = kNow) {
    return tracker.Answer("/announce?" + AnnounceQueryText(p), address, now);
}

// A set, so duplicate entries in one reply collapse; comparing its size with the list's size
// checks that a draw had no repeats.
std::set<std::string> ListedIds(const std::string& reply) {
    std::set<std::string> ids;
    for (const auto& p : ParseReply(reply).peers)
        ids.insert(p.peer_id);
    return ids;
}

TEST(EmbeddedTrackerTest, RequestLines) {
    const struct {
        const char* line;
        const char* target;  // null: "invalid request"
    } cases[] = {
        {"GET /announce?a=b HTTP/1.1", "/announce?a=b"},
        {"GET / HTTP/1.0", "/"},
        {"GET   /x   HTTP/1.1", "/x"},  // runs of blanks separate the parts
        {"POST /announce?a=b HTTP/1.1", nullptr},
        {"get /announce?a=b HTTP/1.1", nullptr},  // the method is compared exactly
        {"GET /announce?a=b HTTP/2", nullptr},
        {"GET /announce?a=b", nullptr},
        {"GET", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto target = TrackerRequestTarget(c.line);
        if (c.target == nullptr) {
            EXPECT_FALSE(target) << c.line;
        } else {
            EXPECT_EQ(target.value_or("(none)"), c.target) << c.line;
        }
    }
}

// The second argument of Line is the line's byte count including its line end: 24 characters plus
// 2 make 26. Only the empty line ends the head, with kAnswer.
TEST(EmbeddedTrackerTest, RequestReaderWaitsForTheEmptyLineAndBoundsTheRequest) {
    TrackerRequest request;
    EXPECT_EQ(request.Line("GET /announce?x HTTP/1.1", 26), TrackerRequest::Step::kMore);
    EXPECT_EQ(request.Line("Host: a", 9), TrackerRequest::Step::kMore);
    EXPECT_EQ(request.Line("", 2), TrackerRequest::Step::kAnswer);
    EXPECT_EQ(request.target(), "/announce?x");

    TrackerRequest bad;
    EXPECT_EQ(bad.Line("POST / HTTP/1.1", 17), TrackerRequest::Step::kInvalid);

    // 8 KiB for the request line and the headers together.
    TrackerRequest full;
    // The bound is inclusive: exactly kMaxBytes is accepted, and one byte more is too long.
    EXPECT_FALSE(full.TooLong(TrackerRequest::kMaxBytes));
    EXPECT_TRUE(full.TooLong(TrackerRequest::kMaxBytes + 1));
    EXPECT_EQ(full.Line("GET / HTTP/1.1", 16), TrackerRequest::Step::kMore);
    // The counts 16 + (kMaxBytes - 18) + 2 for the closing empty line add up to exactly kMaxBytes,
    // so this head is answered. One more 'h' makes kMaxBytes + 1.
    const std::string header(TrackerRequest::kMaxBytes - 16 - 2, 'h');
    EXPECT_EQ(full.Line(header, header.size()), TrackerRequest::Step::kMore);
    EXPECT_EQ(full.Line("", 2), TrackerRequest::Step::kAnswer);
    TrackerRequest over;
    EXPECT_EQ(over.Line("GET / HTTP/1.1", 16), TrackerRequest::Step::kMore);
    EXPECT_EQ(over.Line(header + "h", header.size() + 1), TrackerRequest::Step::kMore);
    // The overlong head is still read with kMore and only turns kInvalid at the empty line that
    // would have answered it.
    EXPECT_EQ(over.Line("", 2), TrackerRequest::Step::kInvalid);
}

// Only a target starting with "/announce?", in exactly that case, is an announce. Anything else
// gets the same 401 with a Basic challenge and records nothing.
TEST(EmbeddedTrackerTest, AnythingButAnAnnounceGetsTheChallenge) {
    EmbeddedTracker tracker;
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n"
        "WWW-Authenticate: Basic realm=\"Kavolin\"\r\n\r\n";
    for (const char* target : {"/", "/announce", "/scrape?info_hash=x", "/Announce?port=1"})
        EXPECT_EQ(tracker.Answer(target, kA, kNow), challenge) << target;
    EXPECT_EQ(tracker.swarms().torrent_count(), 0u);
}

// The body lists the announcing peer itself as a dictionary with ip, peer id and port, and
// Content-Length equals the body's size.
TEST(EmbeddedTrackerTest, ReplyIsTheNonCompactTrackerReply) {
    EmbeddedTracker tracker;
    const std::string body =
        "d8:intervali600e5:peersld2:ip8:10.0.0.17:peer id20:PPPPPPPPPPPPPPPPPPPP4:porti6881eeee";
    EXPECT_EQ(Announce(tracker, AnnounceParams()),  // asks for compact=1, which makes no difference
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Malformed announces still get a 200 reply that parses, carrying a failure reason instead of
// peers. A hash or peer id that is not exactly 20 bytes, or is missing, gives one message; an
// unknown event gives another.
TEST(EmbeddedTrackerTest, MalformedAnnouncesGetAFailureReason) {
    const std::string kBadIds = "invalid info hash and/or peer id";
    const struct {
        std::string query;
        std::string failure;
    } cases[] = {
        {AnnounceQueryText(AnnounceParams().Hash(std::string(19, 'H'))), kBadIds},
        {AnnounceQueryText(AnnounceParams().Hash(std::string(21, 'H'))), kBadIds},
        {AnnounceQueryText(AnnounceParams().Id(std::string(19, 'P'))), kBadIds},
        {"peer_id=" + test::Escape(Id20('P')) + "&port=1", kBadIds},
        {"info_hash=" + test::Escape(Id20('H')) + "&port=1", kBadIds},
        {"", kBadIds},
        {AnnounceQueryText(AnnounceParams().Event("paused")), "invalid event"},
        // The event ends the announce where it stands, before the ids are looked at.
        {"event=bogus&info_hash=short", "invalid event"},
    };
    EmbeddedTracker tracker;
    for (const auto& c : cases) {
        const auto reply = ParseReply(tracker.Answer("/announce?" + c.query, kA, kNow));
        EXPECT_TRUE(reply.ok) << c.query;
        EXPECT_EQ(reply.failure, c.failure) << c.query;
    }
    // None of the failed announces left a torrent record.
    EXPECT_EQ(tracker.swarms().torrent_count(), 0u);
}

TEST(EmbeddedTrackerTest, QueryDetails) {
    EmbeddedTracker tracker;
    // Pieces without '=' are skipped, an empty event is no event, '+' is a blank, and an
    // info hash given twice keeps the valid one.
    const std::string hash = "a b" + std::string(17, 'c');
    // The second info_hash, "short", is not 20 bytes and is ignored, so the peer lands under the
    // first hash, whose '+' decoded to a blank.
    const auto reply = ParseReply(tracker.Answer(
        "/announce?junk&info_hash=a+b" + std::string(17, 'c') +
            "&event=&peer_id=" + test::Escape(Id20('P')) + "&info_hash=short&port=7000&left=0",
        kA, kNow));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.failure, "");
    EXPECT_EQ(reply.interval, 600);
    ASSERT_EQ(PeerCount(tracker, hash), 1u);
    const TrackedPeer& p = tracker.swarms().Find(HashOf(hash))->peers[0];
    EXPECT_EQ(p.port, 7000);
    EXPECT_EQ(p.left, 0);
    EXPECT_EQ(p.last_event, TrackerEvent::kNone);
}

// The same peer id from the same address updates one record, which takes the later port and
// announce time. The same id from another address, or another id, makes a new record.
TEST(EmbeddedTrackerTest, APeerIsItsAddressAndPeerIdTogether) {
    EmbeddedTracker tracker;
    Announce(tracker, AnnounceParams().Event("started"), kA);
    Announce(tracker, AnnounceParams().Port("7000"), kA, kNow + 60);
    ASSERT_EQ(PeerCount(tracker), 1u);
    const TrackedPeer& p = tracker.swarms().Find(HashOf(Id20('H')))->peers[0];
    EXPECT_EQ(p.port, 7000);
    EXPECT_EQ(p.last_announce, static_cast<uint32_t>(kNow + 60));

    Announce(tracker, AnnounceParams(), kB);  // the same peer id from elsewhere
    Announce(tracker, AnnounceParams().Id(Id20('Q')), kA);
    EXPECT_EQ(PeerCount(tracker), 3u);
    // Announces under the default hash leave other hashes without records.
    EXPECT_EQ(PeerCount(tracker, Id20('G')), 0u);
}

TEST(EmbeddedTrackerTest, PortsNoPeerCanBeDialledOnAreNotListed) {
    // Zero, values past 65535, an overflowing number, non-digits and an empty port are all
    // answered without a failure, but no peer is recorded.
    for (const char* port : {"0", "65536", "99999999999999999999", "x1", ""}) {
        EmbeddedTracker tracker;
        const auto reply = ParseReply(Announce(tracker, AnnounceParams().Port(port)));
        EXPECT_TRUE(reply.ok && reply.failure.empty()) << port;
        EXPECT_EQ(PeerCount(tracker), 0u) << port;
    }
    EmbeddedTracker tracker;
    Announce(tracker, AnnounceParams().Port("65535"));
    Announce(tracker, AnnounceParams().Port("0"));  // a known peer keeps the port it gave before
    ASSERT_EQ(PeerCount(tracker), 1u);
    EXPECT_EQ(tracker.swarms().Find(HashOf(Id20('H')))->peers[0].port, 65535);
}

// Seeds are peers with left = 0, whether or not they sent completed. A seed is sent only leechers,
// while a leecher is sent every peer, itself included.
TEST(EmbeddedTrackerTest, SeedsGetNoSeedsAndLeechersGetEveryone) {
    EmbeddedTracker tracker;
    Announce(tracker, AnnounceParams().Id(Id20('S')).Left("0"), kA);
    Announce(tracker, AnnounceParams().Id(Id20('T')).Left("0").Event("completed"), kB);
    Announce(tracker, AnnounceParams().Id(Id20('L')).Left("5"), kA);

    const std::string seed_reply = Announce(tracker, AnnounceParams().Id(Id20('S')).Left("0"), kA);
    EXPECT_EQ(ListedIds(seed_reply), std::set<std::string>{Id20('L')});
    const std::string leech_reply = Announce(tracker, AnnounceParams().Id(Id20('L')).Left("5"), kA);
    EXPECT_EQ(ListedIds(leech_reply), (std::set<std::string>{Id20('S'), Id20('T'), Id20('L')}));
    // Each entry carries the address the announce came from and the port it named.
    for (const auto& p : ParseReply(leech_reply).peers) {
        // T announced from kB and the others from kA, each with the default port 6881.
        EXPECT_EQ(p.ip, p.peer_id == Id20('T') ? "10.0.0.2" : "10.0.0.1");
        EXPECT_EQ(p.port, 6881);
    }
    // A peer that has downloaded everything is a seed; a negative "left" is not.
    EXPECT_EQ(
        ListedIds(Announce(tracker, AnnounceParams().Id(Id20('N')).Left("-1"))).count(Id20('S')),
        1u);
}

// A stopped announce is answered with the interval and no peers. The record stays but is left out
// of other peers' lists until that peer announces again.
TEST(EmbeddedTrackerTest, StoppedPeersAreNotListedUntilTheyAnnounceAgain) {
    EmbeddedTracker tracker;
    Announce(tracker, AnnounceParams().Id(Id20('A')));
    Announce(tracker, AnnounceParams().Id(Id20('B')));
    const auto stopped =
        ParseReply(Announce(tracker, AnnounceParams().Id(Id20('A')).Event("stopped")));
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.interval, 600);
    EXPECT_TRUE(stopped.peers.empty());
    EXPECT_EQ(PeerCount(tracker), 2u);  // the record stays until it expires
    EXPECT_EQ(ListedIds(Announce(tracker, AnnounceParams().Id(Id20('B')))),
              std::set<std::string>{Id20('B')});

    // An unknown peer that stops is not recorded at all.
    Announce(tracker, AnnounceParams().Id(Id20('C')).Event("stopped"));
    EXPECT_EQ(PeerCount(tracker), 2u);

    Announce(tracker, AnnounceParams().Id(Id20('A')));
    EXPECT_EQ(ListedIds(Announce(tracker, AnnounceParams().Id(Id20('B')))),
              (std::set<std::string>{Id20('A'), Id20('B')}));
}

TEST(EmbeddedTrackerTest, AtMostFiftyPeersDrawnWithoutRepetition) {
    // A fixed seed makes the random draws the same on every run.
    RandomSeed(7);
    EmbeddedTracker tracker;
    // Seventy peers, each from an address of its own (one address is kept to a few).
    for (int i = 0; i < 70; ++i) {
        // Each id is 19 'p' plus one byte from 0 to 69, and each announces from its own address
        // counting up from kB.
        Announce(tracker, AnnounceParams().Id(std::string(19, 'p') + static_cast<char>(i)),
                 kB + static_cast<uint32_t>(i));
    }
    std::set<std::string> union_of_draws;
    for (int round = 0; round < 4; ++round) {
        // Z is recorded too, so the pool grows to 71, still more than one reply can hold.
        const std::string text = Announce(tracker, AnnounceParams().Id(Id20('Z')));
        const auto reply = ParseReply(text);
        const std::set<std::string> ids = ListedIds(text);
        // Each reply holds exactly kTrackerMaxReplyPeers entries and the set has as many, so no
        // peer is listed twice.
        EXPECT_EQ(reply.peers.size(), kTrackerMaxReplyPeers);
        EXPECT_EQ(ids.size(), kTrackerMaxReplyPeers);
        union_of_draws.insert(ids.begin(), ids.end());
    }
    EXPECT_GT(union_of_draws.size(), kTrackerMaxReplyPeers);  // not always the same fifty
}

TEST(EmbeddedTrackerTest, SilentPeersAreForgottenEveryTwentiethMinute) {
    EmbeddedTracker tracker;
    Announce(tracker, AnnounceParams().Id(Id20('O')), kA, kNow);
    Announce(tracker, AnnounceParams().Id(Id20('N')), kA, kNow + 100);
    const int64_t later = kNow + 700;  // 700 s after the first, 600 after the second
    // These kTrackerExpireMinutes - 1 steps remove nothing. Only the next step drops O, silent for
    // 700 s, while N, silent for 600 s, is kept.
    for (uint32_t minute = 1; minute < kTrackerExpireMinutes; ++minute) {
        tracker.MinuteStep(later);
        ASSERT_EQ(PeerCount(tracker), 2u) << minute;
    }
    tracker.MinuteStep(later);
    ASSERT_EQ(PeerCount(tracker), 1u);
    EXPECT_EQ(tracker.swarms().Find(HashOf(Id20('H')))->peers[0].peer_id[0], 'N');
}

TEST(EmbeddedTrackerTest, FullTablesDropTheLeastRecentlyAnnounced) {
    // Room for three torrents and three peers per torrent; when a table is full, the record with
    // the oldest announce time gives way.
    EmbeddedTracker tracker(TrackerLimits{.max_torrents = 3, .max_peers = 3});
    for (char c : {'1', '2', '3'})
        Announce(tracker, AnnounceParams().Hash(Id20(c)), kA, kNow + (c - '0'));
    Announce(tracker, AnnounceParams().Hash(Id20('1')), kA, kNow + 10);  // '2' is now the oldest
    // Adding torrent 4 to the full table drops 2, the oldest.
    Announce(tracker, AnnounceParams().Hash(Id20('4')), kA, kNow + 11);
    EXPECT_EQ(tracker.swarms().torrent_count(), 3u);
    EXPECT_EQ(tracker.swarms().Find(HashOf(Id20('2'))), nullptr);
    for (char c : {'1', '3', '4'})
        EXPECT_NE(tracker.swarms().Find(HashOf(Id20(c))), nullptr) << c;

    // Peers a, b and c fill the default hash at kNow, +1 and +2. Re-announcing a leaves b the
    // oldest, so d replaces b.
    for (char c : {'a', 'b', 'c'})
        Announce(tracker, AnnounceParams().Id(Id20(c)), kA, kNow + (c - 'a'));
    Announce(tracker, AnnounceParams().Id(Id20('a')), kA, kNow + 10);  // 'b' is now the oldest
    Announce(tracker, AnnounceParams().Id(Id20('d')), kA, kNow + 11);
    EXPECT_EQ(PeerCount(tracker), 3u);
    EXPECT_EQ(ListedIds(Announce(tracker, AnnounceParams().Id(Id20('a')), kA, kNow + 12)),
              (std::set<std::string>{Id20('a'), Id20('c'), Id20('d')}));
}

// Past each default limit, with distinct addresses and ever later times, the counts stop exactly
// at the limit.
TEST(EmbeddedTrackerTest, DefaultBoundsHoldUnderAFlood) {
    EmbeddedTracker tracker;
    const TrackerLimits limits = tracker.swarms().limits();
    // Many peers of one torrent, then many torrents, each from addresses of their own.
    for (size_t i = 0; i < limits.max_peers + 40; ++i) {
        const std::string id = "peer-" + std::to_string(i) + std::string(20, '.');
        Announce(tracker, AnnounceParams().Id(id.substr(0, 20)), kA + static_cast<uint32_t>(i),
                 kNow + static_cast<int64_t>(i));
    }
    EXPECT_EQ(PeerCount(tracker), limits.max_peers);
    // Capacity is checked as well as size, so the bound holds on the peer vector's storage and not
    // just on its count.
    EXPECT_LE(tracker.swarms().Find(HashOf(Id20('H')))->peers.capacity(), limits.max_peers);
    for (size_t i = 0; i < limits.max_torrents + 40; ++i) {
        const std::string hash = "hash-" + std::to_string(i) + std::string(20, '.');
        // Shifting i by 8 bits gives each torrent's announce an address that differs above the
        // lowest byte.
        Announce(tracker, AnnounceParams().Hash(hash.substr(0, 20)),
                 kB + static_cast<uint32_t>(i << 8));
    }
    EXPECT_EQ(tracker.swarms().torrent_count(), limits.max_torrents);
}

// The seed S announces once from kB, and everything after it comes from kA or kA + 1. The fresh
// leecher, from yet another address, must still be sent S.
TEST(EmbeddedTrackerTest, AFloodFromOneAddressLeavesTheRealSeedListed) {
    EmbeddedTracker tracker;
    Announce(tracker, AnnounceParams().Id(Id20('S')).Left("0"), kB);
    // 1,024 random info hashes, then 300 peer ids in the seed's own swarm, all from kA;
    // stopped announces of new hashes make nothing either.
    for (int i = 0; i < 1024; ++i) {
        const std::string hash = "rand-" + std::to_string(i) + std::string(20, '.');
        Announce(tracker, AnnounceParams().Hash(hash.substr(0, 20)), kA, kNow + i);
        // Stopped announces of hashes the tracker has not seen create no records.
        Announce(tracker, AnnounceParams().Hash(hash.substr(0, 20)).Event("stopped"), kA + 1,
                 kNow + i);
    }
    for (int i = 0; i < 300; ++i) {
        const std::string id = "flood-" + std::to_string(i) + std::string(20, '.');
        Announce(tracker, AnnounceParams().Id(id.substr(0, 20)), kA, kNow + 2000 + i);
    }
    EXPECT_TRUE(
        ListedIds(Announce(tracker, AnnounceParams().Id(Id20('L')), 0x0A000099, kNow + 3000))
            .contains(Id20('S')));
}

}  // namespace
}  // namespace kv
