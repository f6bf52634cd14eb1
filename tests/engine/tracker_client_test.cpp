// The tracker client on a real engine: requests are recorded instead of sent, and the test
// answers them by calling their completions with reply bodies, as the HTTP client would.
#include "engine/tracker_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_shutdown.h"
#include "engine/torrent_state.h"
#include "net/network_thread.h"
#include "peer/peer_connection.h"
#include "peer/peer_wire.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

using test::EngineHarness;

// One HTTP announce or scrape the engine asked to send; the completion and its user pointer are
// kept so the test can answer later, as the HTTP client would.
struct SentRequest {
    std::string url;
    void* user;
    HttpCompletion completion;
};

// Outstanding HTTP requests, oldest first; Answer takes from the front. The senders are plain
// functions with no test pointer, so they can reach the test only through globals like this one.
std::vector<SentRequest> g_sent;

// Returning true reports the request as accepted; nothing goes out, so each recorded request stays
// outstanding until the test calls its completion.
bool RecordRequest(Engine&, const std::string& url, void* user, HttpCompletion completion) {
    g_sent.push_back({url, user, completion});
    return true;
}

// The UDP counterpart of SentRequest, kept in g_udp and answered by AnswerUdp.
struct SentUdp {
    UdpTrackerRequest request;
    void* user;
    UdpTrackerCompletion completion;
};

std::vector<SentUdp> g_udp;

bool RecordUdp(Engine&, const UdpTrackerRequest& request, void* user,
               UdpTrackerCompletion completion) {
    g_udp.push_back({request, user, completion});
    return true;
}

class TrackerClientTest : public ::testing::Test {
  protected:
    // The recorders are installed before any torrent is added, because activation already sends
    // the first announce. Filling the peer id with 'k' and binding port 6881 give the fixed
    // peer_id and port that the expected URLs spell out.
    void SetUp() override {
        g_sent.clear();
        g_udp.clear();
        h.engine->tracker_sender = RecordRequest;
        h.engine->udp_tracker_sender = RecordUdp;
        h.engine->peer_id.fill('k');
        h.engine_config.bind_port = 6881;
    }
    void TearDown() override {
        // Requests never answered hold their tiers: answer them so nothing leaks.
        while (!g_sent.empty())
            Answer(nullptr, "test over");
        while (!g_udp.empty())
            AnswerUdp({"test over", {}});
    }

    // Answers the oldest UDP request.
    void AnswerUdp(const UdpTrackerResult& result) {
        // The entry is copied and erased before its completion runs, because the completion may
        // record a new request (a scrape after an answer), which would push onto g_udp while it is
        // being read.
        const SentUdp r = g_udp.front();
        g_udp.erase(g_udp.begin());
        // Completions run under EngineLock, as they would on the network thread.
        std::lock_guard lock(EngineLock);
        r.completion(r.user, result);
    }

    // Each inner vector is one tier, with its URLs in the order they are tried. Force-starting
    // activates the torrent at once, so its first announce is already recorded when this returns.
    Torrent& AddRunning(std::vector<std::vector<std::string>> tiers) {
        test::TorrentFixture fixture = test::SmallMultiFile();
        fixture.tiers = std::move(tiers);
        Torrent& t = h.Add(fixture);
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        return t;
    }

    // Answers the oldest request.
    void Answer(const std::string* body, const char* error = nullptr) {
        // Same copy-then-erase order as AnswerUdp, since an answer may queue a scrape or a further
        // announce.
        const SentRequest r = g_sent.front();
        g_sent.erase(g_sent.begin());
        std::lock_guard lock(EngineLock);
        // A null body passes null data and size 0, which is how Fail reports a transport error.
        // Reply("") passes a real pointer with size 0, an empty body that did arrive.
        const auto* data = body ? reinterpret_cast<const uint8_t*>(body->c_str()) : nullptr;
        r.completion(r.user, error, data, body ? body->size() : 0);
    }
    void Reply(const std::string& body) { Answer(&body); }
    void Fail(const char* error) { Answer(nullptr, error); }

    // Runs engine seconds until a request is out (at most `limit`).
    bool SecondsUntilSent(int limit = 10) {
        for (int i = 0; i < limit && g_sent.empty(); ++i)
            h.Second();
        return !g_sent.empty();
    }

    EngineHarness h;
    NetworkThread net;  // after h: its sockets go first; it never runs, so nothing is dialled
};

// Builds a bencoded announce reply with interval 900 and `count` six-byte compact entries. Only
// the fourth byte varies, so the addresses are distinct: count 30 gives a 180-byte string, sent as
// "5:peers180:…".
std::string CompactPeers(int count) {
    std::string peers;
    for (int i = 0; i < count; ++i) {
        // Four address bytes, then two port bytes; the first test reads the first entry back as
        // address 0x0A4D0001 and port 6881.
        const char entry[6] = {10, 77, 0, static_cast<char>(i + 1), 0x1a, static_cast<char>(0xe1)};
        peers.append(entry, 6);
    }
    // The length prefix is the byte count, and the entries are appended with an explicit size, so
    // their zero bytes stay in the string.
    return "d8:intervali900e5:peers" + std::to_string(peers.size()) + ":" + peers + "e";
}

TEST_F(TrackerClientTest, FirstAnnounceStartsTheDownloadAndItsReplyAddsPeers) {
    h.engine_config.scrape_interval = 0;
    Torrent& t = AddRunning({{"http://10.77.0.9:6969/announce"}});
    ASSERT_EQ(g_sent.size(), 1u);  // asked at activation, not at the next second
    const std::string& url = g_sent[0].url;
    EXPECT_EQ(url.rfind("http://10.77.0.9:6969/announce?info_hash=", 0), 0u) << url;
    // The first announce carries event=started; the peer id and port come from SetUp.
    EXPECT_NE(url.find("&peer_id=kkkkkkkkkkkkkkkkkkkk&port=6881&uploaded=0&downloaded=0&left=130000"
                       "&event=started&numwant=200&compact=1&no_peer_id=1"),
              std::string::npos)
        << url;

    // Thirty compact peers, all new, so each one becomes a peer record.
    Reply(CompactPeers(30));
    std::lock_guard lock(EngineLock);
    const TrackerTier& tier = *t.tiers[0];
    EXPECT_EQ(tier.status, "working");
    EXPECT_EQ(tier.failing, 0);
    EXPECT_EQ(tier.in_flight, 0);
    EXPECT_EQ(tier.interval, 900u);
    EXPECT_EQ(tier.many_peers, 1);  // 30 new records
    EXPECT_EQ(tier.references, 1);
    EXPECT_EQ(t.peer_records.size(), 30u);
    EXPECT_EQ(t.peer_records[0]->address, 0x0A4D0001u);
    EXPECT_EQ(t.peer_records[0]->port, 6881);
    EXPECT_TRUE(t.tracker_mode & kTrackerStartedReported);
    EXPECT_TRUE(g_sent.empty());  // no scrape with scraping off
}

TEST_F(TrackerClientTest, AReplysPeersAreDialledInThePassThatHandlesIt) {
    h.engine_config.scrape_interval = 0;
    // Attaching a network thread lets the engine create connections that the test can observe; net
    // never runs, so they are not dialled.
    ASSERT_EQ(net.Init(), kErrSuccess);
    {
        std::lock_guard lock(EngineLock);
        PeerWireAttach(*h.engine, net);
    }
    Torrent& t = AddRunning({{"http://a/announce"}});
    ASSERT_EQ(g_sent.size(), 1u);
    Reply(CompactPeers(3));
    std::lock_guard lock(EngineLock);
    // All three new records get a connection in the same pass that handled the reply, one attempt
    // each.
    EXPECT_EQ(t.peers.size(), 3u);
    for (const auto& record : t.peer_records) {
        EXPECT_NE(record->connection, nullptr);
        EXPECT_EQ(record->attempts, 1);
    }
    // A paused torrent only learns the addresses.
    TorrentPause(*h.engine, t);
    // Makes the tier due at once, so the next second sends another announce.
    TrackersRefresh(t);
    h.Second();
    ASSERT_EQ(g_sent.size(), 1u);
    // Answer would take EngineLock itself, but this scope already holds it, so the completion is
    // called directly.
    const SentRequest r = g_sent.front();
    g_sent.erase(g_sent.begin());
    const std::string more = CompactPeers(5);
    r.completion(r.user, nullptr, reinterpret_cast<const uint8_t*>(more.data()), more.size());
    // The five entries repeat the three known addresses and add two, so the records grow to 5 (3 +
    // 2). Being paused, the torrent dials none of them, and peers stays 3.
    EXPECT_EQ(t.peer_records.size(), 5u);
    EXPECT_EQ(t.peers.size(), 3u);
    // Detaches while net is still alive; net is destroyed before h.
    PeerWireDetach(*h.engine);
}

TEST_F(TrackerClientTest, FailedUrlsRotateAndTheAnsweringOneGoesFirst) {
    Torrent& t = AddRunning({{"http://a/announce", "http://b/announce", "http://c/announce"}});
    TrackerTier* tier = nullptr;
    {
        std::lock_guard lock(EngineLock);
        tier = t.tiers[0].get();
    }
    const char* hosts[] = {"http://a/", "http://b/", "http://c/"};
    for (int i = 0; i < 3; ++i) {
        // After a failure the tier waits 8 seconds before the next URL, so this allows up to 20
        // seconds.
        ASSERT_TRUE(SecondsUntilSent(20)) << i;
        EXPECT_EQ(g_sent[0].url.rfind(hosts[i], 0), 0u) << g_sent[0].url;
        if (i < 2) {
            Fail("connection refused");
            std::lock_guard lock(EngineLock);
            EXPECT_EQ(tier->status, "connection refused");
            // failing is 1 after the second failure too: it marks a failing state, not a count.
            EXPECT_EQ(tier->failing, 1);
            EXPECT_EQ(tier->interval, 8u);
        } else {
            // A valid reply with an empty peer list is enough to count as an answer.
            Reply("d8:intervali100e5:peerslee");
        }
    }
    std::lock_guard lock(EngineLock);
    // The answering URL c moves to the front while a and b keep their order, and the rotation
    // position and the failed-pass count start over.
    EXPECT_EQ(tier->urls, (std::vector<std::string>{"http://c/announce", "http://a/announce",
                                                    "http://b/announce"}));
    EXPECT_EQ(tier->url_position, 0u);
    EXPECT_EQ(tier->failed_passes, 0u);
    EXPECT_EQ(tier->status, "working");
    // A successful announce scrapes the tier (scraping is on), through the answering URL.
    ASSERT_EQ(g_sent.size(), 1u);
    // The scrape URL is derived from the URL that answered, not from the first one listed.
    EXPECT_EQ(g_sent[0].url.rfind("http://c/scrape?info_hash=", 0), 0u) << g_sent[0].url;
}

TEST_F(TrackerClientTest, UdpTrackersShareTheTierWithHttpOnes) {
    Torrent& t = AddRunning({{"udp://u:6969/announce", "http://h/announce"}});
    TrackerTier* tier = nullptr;
    {
        std::lock_guard lock(EngineLock);
        tier = t.tiers[0].get();
    }
    // The first URL of the tier is UDP, so the announce goes through the UDP sender and g_sent
    // stays empty.
    ASSERT_EQ(g_udp.size(), 1u);
    const UdpTrackerRequest& first = g_udp[0].request;
    EXPECT_EQ(first.url, "udp://u:6969/announce");
    EXPECT_EQ(first.action, UdpAction::kAnnounce);
    EXPECT_EQ(first.fields.event, TrackerEvent::kStarted);
    EXPECT_EQ(first.fields.port, 6881);
    EXPECT_EQ(first.fields.num_want, 200);
    EXPECT_EQ(first.fields.left, 130000u);
    EXPECT_EQ(first.fields.info_hash, t.info_hash);
    // A result with error text and an empty reply is a transport failure: its text becomes the
    // status and the retry interval is 8 seconds, as for HTTP.
    AnswerUdp({"offline (timed out)", {}});
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(tier->status, "offline (timed out)");
        EXPECT_EQ(tier->failing, 1);
        EXPECT_EQ(tier->interval, 8u);
    }
    // The next URL of the tier is the HTTP one; its answer puts it first.
    ASSERT_TRUE(SecondsUntilSent(20));
    EXPECT_EQ(g_sent[0].url.rfind("http://h/announce?", 0), 0u) << g_sent[0].url;
    Reply("d8:intervali100e5:peerslee");
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(tier->urls,
                  (std::vector<std::string>{"http://h/announce", "udp://u:6969/announce"}));
    }
}

TEST_F(TrackerClientTest, UdpAnswersAreRepliesLikeHttpOnes) {
    Torrent& t = AddRunning({{"udp://u:6969/announce"}});
    TrackerTier* tier = nullptr;
    {
        std::lock_guard lock(EngineLock);
        tier = t.tiers[0].get();
    }
    // The tracker refuses: its words become the status, the interval stays 180 s.
    ASSERT_EQ(g_udp.size(), 1u);
    // An error reply from the tracker is an answer: the status gets the "Failure: " prefix and the
    // interval is 180 s, the same as an HTTP failure reason.
    UdpTrackerResult refused;
    refused.reply.kind = UdpReplyKind::kError;
    refused.reply.message = "unregistered torrent";
    AnswerUdp(refused);
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(tier->status, "Failure: unregistered torrent");
        EXPECT_EQ(tier->failing, 1);
        EXPECT_EQ(tier->interval, 180u);
    }
    // The tracker answered, so it is scraped (scraping is on), at the same address.
    ASSERT_EQ(g_udp.size(), 1u);
    EXPECT_EQ(g_udp[0].request.action, UdpAction::kScrape);
    EXPECT_EQ(g_udp[0].request.url, "udp://u:6969/announce");
    UdpTrackerResult counts;
    counts.reply.kind = UdpReplyKind::kScrape;
    // 70000 does not fit the 16-bit count and is held at 65535, as in the HTTP scrape parser.
    counts.reply.seeders = 70000;
    counts.reply.leechers = 3;
    AnswerUdp(counts);
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(tier->seeds, 65535);
        EXPECT_EQ(tier->leechers, 3);
        TrackersRefresh(t);
    }
    // SecondsUntilSent only watches g_sent, so the UDP announce is waited for here.
    for (int i = 0; i < 10 && g_udp.empty(); ++i)
        h.Second();
    ASSERT_EQ(g_udp.size(), 1u);
    UdpTrackerResult answer;
    answer.reply.kind = UdpReplyKind::kAnnounce;
    answer.reply.interval = 30;  // held at 60
    const char peers[] =
        "\x0a\x4d\x00\x01\x1a\xe1"   // kept
        "\xe0\x00\x00\x01\x1a\xe1"   // multicast
        "\x00\x00\x00\x00\x1a\xe1"   // this network
        "\x0a\x4d\x00\x02\x00\x00";  // port 0
    // sizeof counts the literal's terminating NUL; dropping it leaves 24 bytes, four six-byte
    // entries.
    answer.reply.peers.assign(peers, sizeof peers - 1);
    AnswerUdp(answer);
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(tier->status, "working");
    EXPECT_EQ(tier->failing, 0);
    EXPECT_EQ(tier->interval, 60u);
    // Of the four entries only the first survives the filter, so exactly one record is added.
    ASSERT_EQ(t.peer_records.size(), 1u);
    EXPECT_EQ(t.peer_records[0]->address, 0x0A4D0001u);
    EXPECT_TRUE(t.tracker_mode & kTrackerStartedReported);
    EXPECT_EQ(tier->references, 1);
}

TEST_F(TrackerClientTest, BackOffGrowsWithFailedPassesUpTo512Seconds) {
    Torrent& t = AddRunning({{"http://a/announce"}});
    TrackerTier* tier = nullptr;
    {
        std::lock_guard lock(EngineLock);
        tier = t.tiers[0].get();
    }
    // Intervals per failed pass: 8 s for the first three, then doubling, capped at 512. Pass 4
    // gives 16 and pass 9 gives 512, and passes 10 and 11 stay at 512.
    const uint32_t expected[] = {8, 8, 8, 16, 32, 64, 128, 256, 512, 512, 512};
    for (uint32_t pass = 1; pass <= std::size(expected); ++pass) {
        {
            std::lock_guard lock(EngineLock);
            // Moving the last announce far into the past makes the tier due now, so the test never
            // waits out the growing interval.
            tier->last_announce = 1;  // long ago: due now
        }
        ASSERT_TRUE(SecondsUntilSent()) << pass;
        Fail("offline (timed out)");
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(tier->failed_passes, pass);
        EXPECT_EQ(tier->interval, expected[pass - 1]) << pass;
    }
    // Undecodable data counts as a failure; a failure reason is an answer (interval 180).
    {
        std::lock_guard lock(EngineLock);
        tier->last_announce = 1;
    }
    ASSERT_TRUE(SecondsUntilSent());
    // A body that is not bencode is one more failed pass, making 12 after the 11 above.
    Reply("<html>busy</html>");
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(tier->status, "Tracker sending invalid data.");
        EXPECT_EQ(tier->failed_passes, 12u);
        tier->last_announce = 1;
    }
    ASSERT_TRUE(SecondsUntilSent());
    // A failure reason resets failed_passes while failing stays 1: the tracker answered, even
    // though it refused.
    Reply("d14:failure reason12:unregisterede");
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(tier->status, "Failure: unregistered");
    EXPECT_EQ(tier->failing, 1);
    EXPECT_EQ(tier->failed_passes, 0u);
    EXPECT_EQ(tier->interval, 180u);
}

TEST_F(TrackerClientTest, StopAnnounceWithEmptyBodyEndsShutdown) {
    h.engine_config.scrape_interval = 0;
    Torrent& t = AddRunning({{"http://a/announce"}});
    ASSERT_TRUE(SecondsUntilSent());
    Fail("offline (timed out)");
    // Each shutdown step returns kShutdownTrackers while stop announces are pending; the first
    // call sends the stop, with numwant=0.
    EXPECT_EQ(EngineShutdownStep(*h.engine), kShutdownTrackers);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_NE(g_sent[0].url.find("&event=stopped&numwant=0&"), std::string::npos);
    EXPECT_EQ(EngineShutdownStep(*h.engine), kShutdownTrackers);  // still in flight
    // The start announce failed, yet the stop was still sent. Its empty body clears failing,
    // although the same body is undecodable for an ordinary announce, and the next step reports
    // nothing left (0).
    Reply("");
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(t.tiers[0]->failing, 0);
    }
    EXPECT_EQ(EngineShutdownStep(*h.engine), 0u);
}

TEST_F(TrackerClientTest, ScrapeNotFoundStopsScrapingThatTier) {
    Torrent& t = AddRunning({{"http://a/announce"}});
    TrackerTier* tier = nullptr;
    {
        std::lock_guard lock(EngineLock);
        tier = t.tiers[0].get();
        // Stopped right after activation, while the start announce is still outstanding.
        TorrentStop(*h.engine, t);
    }
    // The start went out at activation; once it failed, the stop follows, then the scrape
    // of the stopped torrent.
    ASSERT_EQ(g_sent.size(), 1u);
    Fail("offline (timed out)");
    ASSERT_TRUE(SecondsUntilSent());
    EXPECT_NE(g_sent[0].url.find("event=stopped"), std::string::npos) << g_sent[0].url;
    Reply("");
    ASSERT_TRUE(SecondsUntilSent());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].url.rfind("http://a/scrape?info_hash=", 0), 0u) << g_sent[0].url;
    // The counts come from the single entry under "files".
    Reply("d5:filesd20:hhhhhhhhhhhhhhhhhhhhd8:completei4e10:incompletei2eeee");
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(tier->seeds, 4);
        EXPECT_EQ(tier->leechers, 2);
        TrackersRefresh(t);  // scrape again at once
    }
    ASSERT_TRUE(SecondsUntilSent());
    // A 404 on a scrape marks the tier as not supporting scrapes and clears its counts, so later
    // refreshes send nothing.
    Fail("HTTP Error 404");
    {
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(tier->scrape_state, kScrapeUnsupported);
        EXPECT_EQ(tier->seeds, 0);
        TrackersRefresh(t);
    }
    for (int i = 0; i < 5; ++i)
        h.Second();
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(TrackerClientTest, TorrentDestroyedWhileRequestsAreOutFreesItsTiersOnTheirAnswers) {
    Torrent& t = AddRunning({{"http://a/announce"}, {"http://b/announce"}});
    ASSERT_TRUE(SecondsUntilSent());
    h.Second();
    // The two tiers announce in successive seconds, so both requests are outstanding together.
    h.Second();  // the second tier's turn
    ASSERT_EQ(g_sent.size(), 2u);
    {
        std::lock_guard lock(EngineLock);
        TorrentRemove(*h.engine, t, 0);
    }
    // Gone before its trackers answered (as at the end of the program).
    ASSERT_TRUE(h.WaitIdle(t));
    {
        std::lock_guard lock(EngineLock);
        // Clearing the engine's removed list releases the torrent, so the replies below reach
        // tiers whose torrent no longer exists.
        h.engine->removed.clear();
    }
    // The replies find no torrent: no records, no scrape; the tiers free themselves (the
    // sanitizer build reports any touch of the freed torrent or a leaked tier).
    Reply(CompactPeers(3));
    Fail("offline (timed out)");
    // Neither answer leads to a scrape or a further announce.
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(TrackerClientTest, AnEngineGoneWithRequestsOutLetsGoOfTheirTiers) {
    AddRunning({{"http://a/announce"}});
    ASSERT_TRUE(SecondsUntilSent());
    Torrent& removed = AddRunning({{"http://b/announce"}});
    for (int i = 0; i < 10 && g_sent.size() < 2; ++i)
        h.Second();
    ASSERT_EQ(g_sent.size(), 2u);
    {
        std::lock_guard lock(EngineLock);
        TorrentRemove(*h.engine, removed, 0);
    }
    ASSERT_TRUE(h.WaitIdle(removed));
    ASSERT_EQ(g_sent.size(), 2u);
    // No answer ever comes (the network thread is gone first when a program's engine ends):
    // the engine frees both tiers (the sanitizer build reports a leak otherwise).
    g_sent.clear();
    std::lock_guard lock(EngineLock);
    // The engine is destroyed while both tiers still count a request as outstanding, so it must
    // free them itself.
    h.engine.reset();
}

}  // namespace
}  // namespace kv
