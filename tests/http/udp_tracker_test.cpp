// The UDP tracker protocol: its datagrams, the exchange driven by a fake clock, and one real
// exchange with a small tracker on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/udp_tracker_client.h"
#include "http/udp_tracker_exchange.h"
#include "http/udp_tracker_packet.h"
#include "http_test_support.h"
#include "util/encoding.h"

namespace kv {
namespace {

// Four big-endian bytes: 60 becomes 00 00 00 3C.
std::string BE32(uint32_t value) {
    std::string out(4, '\0');
    WriteBE32(out.data(), value);
    return out;
}

// A reply starts with the action and then the transaction, four bytes each, followed by the
// action's own fields.
std::vector<uint8_t> Reply(uint32_t action, uint32_t transaction, std::string_view rest) {
    const std::string bytes = BE32(action) + BE32(transaction) + std::string(rest);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The high 32 bits go first: 0xABCDEF becomes 00 00 00 00 00 AB CD EF.
std::string ConnectionId(uint64_t id) {
    return BE32(static_cast<uint32_t>(id >> 32)) + BE32(static_cast<uint32_t>(id));
}

// These read requests, which begin with the 8-byte connection id, then the action at 8 and the
// transaction at 12. That is a different order from replies.
uint32_t TransactionOf(const std::vector<uint8_t>& datagram) {
    return ReadBE32(datagram.data() + 12);
}
uint32_t ActionOf(const std::vector<uint8_t>& datagram) {
    return ReadBE32(datagram.data() + 8);
}
uint64_t ConnectionIdOf(const std::vector<uint8_t>& datagram) {
    // Widening to uint64_t before the shift keeps the high half from being shifted out of a 32-bit
    // value.
    return uint64_t{ReadBE32(datagram.data())} << 32 | ReadBE32(datagram.data() + 4);
}

// Request offsets checked below: info hash 16, peer id 36, downloaded 56, left 64, uploaded 72,
// event 80, address 84, key 88, num_want 92 and port 96, for 98 bytes in all.
TEST(UdpTrackerPacket, AnnounceRequestLaysOutEveryField) {
    UdpAnnounceFields f;
    f.info_hash.fill(0xAA);
    f.peer_id.fill('k');
    f.downloaded = 0x0102030405060708;
    f.left = 5;
    f.uploaded = 6;
    f.event = TrackerEvent::kStarted;
    f.address = 0x0A000001;
    f.key = 0xCAFEBABE;
    f.num_want = 200;
    f.port = 6881;
    const std::vector<uint8_t> d = UdpAnnounceRequest(0x1122334455667788, 0x99, f);
    ASSERT_EQ(d.size(), kUdpAnnounceRequestSize);
    EXPECT_EQ(ConnectionIdOf(d), 0x1122334455667788u);
    EXPECT_EQ(ActionOf(d), 1u);
    EXPECT_EQ(TransactionOf(d), 0x99u);
    EXPECT_EQ(d[16], 0xAA);
    EXPECT_EQ(d[36], 'k');
    // The 64-bit downloaded is checked as two big-endian halves.
    EXPECT_EQ(ReadBE32(d.data() + 56), 0x01020304u);
    EXPECT_EQ(ReadBE32(d.data() + 60), 0x05060708u);
    // left and uploaded are 64-bit. Small values sit in the low half, four bytes into the field.
    EXPECT_EQ(ReadBE32(d.data() + 68), 5u);  // left
    EXPECT_EQ(ReadBE32(d.data() + 76), 6u);  // uploaded
    EXPECT_EQ(ReadBE32(d.data() + 80), 2u);  // started is 2 on the wire
    EXPECT_EQ(ReadBE32(d.data() + 84), 0x0A000001u);
    EXPECT_EQ(ReadBE32(d.data() + 88), 0xCAFEBABEu);
    EXPECT_EQ(ReadBE32(d.data() + 92), 200u);
    EXPECT_EQ(ReadBE16(d.data() + 96), 6881);

    const std::vector<uint8_t> c = UdpConnectRequest(7);
    ASSERT_EQ(c.size(), kUdpConnectRequestSize);
    // A connect request carries the fixed protocol id where other requests carry a connection id.
    EXPECT_EQ(ConnectionIdOf(c), kUdpTrackerProtocolId);
    EXPECT_EQ(ActionOf(c), 0u);
    EXPECT_EQ(UdpScrapeRequest(1, 2, f.info_hash).size(), kUdpScrapeRequestSize);
    EXPECT_EQ(UdpEventValue(TrackerEvent::kCompleted), 1u);
    EXPECT_EQ(UdpEventValue(TrackerEvent::kStopped), 3u);
    EXPECT_EQ(UdpEventValue(TrackerEvent::kNone), 0u);
}

TEST(UdpTrackerPacket, RepliesAreCheckedForTransactionActionAndSize) {
    // One compact peer: four address bytes and a two-byte port, 0x1AE1 = 6881.
    const std::string peer("\x0a\x00\x00\x01\x1a\xe1", 6);
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        UdpAction expected;
        UdpReplyKind kind;
    };
    // All cases expect transaction 7. Too short a datagram or another transaction is ignored, not
    // invalid. A body too short, a half peer (three bytes past the 12-byte header) or an action
    // other than the expected one is invalid. An error reply is accepted whatever action was
    // expected.
    const std::vector<Case> cases = {
        {"too short to carry a transaction",
         {0, 0, 0, 1, 0, 0, 0},
         UdpAction::kAnnounce,
         UdpReplyKind::kIgnored},
        {"another transaction", Reply(1, 8, BE32(60) + BE32(0) + BE32(0)), UdpAction::kAnnounce,
         UdpReplyKind::kIgnored},
        {"connect", Reply(0, 7, ConnectionId(42)), UdpAction::kConnect, UdpReplyKind::kConnect},
        {"connect cut short", Reply(0, 7, "1234567"), UdpAction::kConnect, UdpReplyKind::kInvalid},
        {"announce without peers", Reply(1, 7, BE32(60) + BE32(1) + BE32(2)), UdpAction::kAnnounce,
         UdpReplyKind::kAnnounce},
        {"announce with a peer", Reply(1, 7, BE32(60) + BE32(1) + BE32(2) + peer),
         UdpAction::kAnnounce, UdpReplyKind::kAnnounce},
        {"announce with half a peer", Reply(1, 7, BE32(60) + BE32(1) + BE32(2) + "abc"),
         UdpAction::kAnnounce, UdpReplyKind::kInvalid},
        {"announce cut short", Reply(1, 7, BE32(60)), UdpAction::kAnnounce, UdpReplyKind::kInvalid},
        {"the wrong action", Reply(2, 7, BE32(1) + BE32(2) + BE32(3)), UdpAction::kAnnounce,
         UdpReplyKind::kInvalid},
        {"scrape", Reply(2, 7, BE32(1) + BE32(2) + BE32(3)), UdpAction::kScrape,
         UdpReplyKind::kScrape},
        {"error", Reply(3, 7, "go away"), UdpAction::kConnect, UdpReplyKind::kError},
    };
    for (const Case& c : cases) {
        const UdpReply reply = ParseUdpReply(c.datagram, 7, c.expected);
        EXPECT_EQ(reply.kind, c.kind) << c.name;
    }

    // Announce fields come as interval, leechers, seeders. The peers stay as the raw compact
    // bytes.
    const UdpReply announce =
        ParseUdpReply(Reply(1, 7, BE32(900) + BE32(3) + BE32(4) + peer), 7, UdpAction::kAnnounce);
    EXPECT_EQ(announce.interval, 900u);
    EXPECT_EQ(announce.leechers, 3u);
    EXPECT_EQ(announce.seeders, 4u);
    EXPECT_EQ(announce.peers, peer);
    // Scrape fields come in another order: seeders, completed, leechers.
    const UdpReply scrape =
        ParseUdpReply(Reply(2, 7, BE32(5) + BE32(6) + BE32(7)), 7, UdpAction::kScrape);
    EXPECT_EQ(scrape.seeders, 5u);
    EXPECT_EQ(scrape.completed, 6u);
    EXPECT_EQ(scrape.leechers, 7u);
    // The tracker's words are cut and made harmless before anyone shows them.
    const UdpReply error =
        ParseUdpReply(Reply(3, 7, "\x1b[2Jbad" + std::string(500, 'x')), 7, UdpAction::kAnnounce);
    EXPECT_EQ(error.message.find('\x1b'), std::string::npos);
    // rfind with position 0 tests whether the message starts with the given text.
    EXPECT_EQ(error.message.rfind("?[2Jbad", 0), 0u);
    EXPECT_EQ(error.message.size(), kUdpMaxErrorMessage);
}

TEST(UdpTrackerUrl, HostAndPortAreRequired) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
    };
    // A host and a non-zero port up to 65535 are needed. A query after the path is allowed, while
    // user info, a space, or another scheme is refused.
    const Case cases[] = {
        {"udp://tracker.example:1337/announce", true, "tracker.example", 1337},
        {"udp://127.0.0.1:6969", true, "127.0.0.1", 6969},
        {"udp://127.0.0.1:6969/announce?key=1", true, "127.0.0.1", 6969},
        {"udp://tracker.example/announce", false, "", 0},
        {"udp://:6969/announce", false, "", 0},
        {"udp://host:0/", false, "", 0},
        {"udp://host:70000/", false, "", 0},
        {"udp://user@host:1/", false, "", 0},
        {"udp://host:1/a b", false, "", 0},
        {"http://host:1/", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(ParseUdpTrackerUrl(c.url, &host, &port), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
        }
    }
}

// A deterministic source of transaction ids, 100, 101 and so on. It is a global because the
// exchange takes a plain function pointer, and SetUp resets it for each test.
uint32_t g_next_random = 100;
uint32_t CountingRandom() {
    return g_next_random++;
}

class UdpExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_next_random = 100;
        fields.info_hash.fill(1);
        fields.peer_id.fill('k');
    }
    // Every exchange made in one test shares ids, which is how a later exchange finds the
    // connection id an earlier one stored.
    UdpTrackerExchange Make(UdpAction action = UdpAction::kAnnounce) {
        return UdpTrackerExchange(action, fields, ids, &CountingRandom);
    }
    // Interval 1800, leechers 1, seeders 2, and no peers.
    static std::string AnnounceBody() { return BE32(1800) + BE32(1) + BE32(2); }

    UdpAnnounceFields fields;
    UdpConnectionIds ids;
    const uint64_t endpoint = UdpEndpoint(0x7F000001, 6969);
};

TEST_F(UdpExchangeTest, ConnectsThenAnnouncesAndKeepsTheIdForAMinute) {
    // 4096 ms later the 32-bit millisecond clock passes zero, so t0 + 20 + 60000 wraps to 55924.
    // The minute must still be measured across the wrap.
    const uint32_t t0 = 0xFFFFF000;  // the clock wraps during the exchange
    UdpTrackerExchange first = Make();
    const std::vector<uint8_t> connect = first.Begin(endpoint, t0);
    ASSERT_EQ(connect.size(), kUdpConnectRequestSize);
    const uint32_t tid = TransactionOf(connect);
    // A stray answer with another transaction changes nothing.
    EXPECT_TRUE(first.OnDatagram(Reply(0, tid + 1, ConnectionId(5)), t0 + 10).empty());
    const std::vector<uint8_t> announce =
        first.OnDatagram(Reply(0, tid, ConnectionId(0xABCDEF)), t0 + 20);
    ASSERT_EQ(announce.size(), kUdpAnnounceRequestSize);
    EXPECT_EQ(ConnectionIdOf(announce), 0xABCDEFu);
    // The id is stored at t0 + 20 when this reply arrives. The minute below counts from then.
    EXPECT_NE(TransactionOf(announce), tid);  // each request its own transaction
    // An answer to the connect's transaction is no longer one to wait for.
    EXPECT_TRUE(first.OnDatagram(Reply(1, tid, AnnounceBody()), t0 + 30).empty());
    EXPECT_FALSE(first.done());
    first.OnDatagram(Reply(1, TransactionOf(announce), AnnounceBody()), t0 + 40);
    ASSERT_TRUE(first.done());
    EXPECT_TRUE(first.result().error.empty());
    EXPECT_EQ(first.result().reply.kind, UdpReplyKind::kAnnounce);
    EXPECT_EQ(first.result().reply.interval, 1800u);

    // Within the minute the next announce goes out at once with the id.
    UdpTrackerExchange second = Make();
    // 59999 ms after storage the id is still used, and 60000 ms is too old.
    const std::vector<uint8_t> direct = second.Begin(endpoint, t0 + 20 + 59999);
    ASSERT_EQ(direct.size(), kUdpAnnounceRequestSize);
    EXPECT_EQ(ConnectionIdOf(direct), 0xABCDEFu);
    // From the minute on, it is asked for again.
    UdpTrackerExchange third = Make();
    EXPECT_EQ(third.Begin(endpoint, t0 + 20 + 60000).size(), kUdpConnectRequestSize);
}

TEST_F(UdpExchangeTest, RetransmitsAfter15x2nSecondsAndGivesUpAtTheDeadline) {
    const uint32_t t0 = 1000;
    UdpTrackerExchange x = Make();
    const std::vector<uint8_t> connect = x.Begin(endpoint, t0);
    // Waits double from 15 s: retries fall due at 15000, then 15000 + 30000 = 45000, then 45000 +
    // 60000 = 105000 ms after t0.
    EXPECT_EQ(x.next_due(), t0 + 15000);
    EXPECT_TRUE(x.OnClock(t0 + 14999).empty());
    const std::vector<uint8_t> again = x.OnClock(t0 + 15000);
    ASSERT_EQ(again, connect);  // the same datagram, the same transaction
    EXPECT_EQ(x.next_due(), t0 + 45000);
    EXPECT_TRUE(x.OnClock(t0 + 44999).empty());
    EXPECT_EQ(x.OnClock(t0 + 45000), connect);
    EXPECT_EQ(x.next_due(), t0 + 105000);
    EXPECT_EQ(x.OnClock(t0 + 105000), connect);
    // The next wait (120 s) would pass the bound of a request: the deadline comes first.
    EXPECT_EQ(x.next_due(), t0 + kUdpTrackerDeadlineMs);
    EXPECT_TRUE(x.OnClock(t0 + kUdpTrackerDeadlineMs - 1).empty());
    EXPECT_FALSE(x.done());
    x.OnClock(t0 + kUdpTrackerDeadlineMs);
    ASSERT_TRUE(x.done());
    EXPECT_EQ(x.result().error, "offline (timed out)");
    // The first send plus three retransmissions.
    EXPECT_EQ(x.sends(), 4u);
    // A late answer after the end is not taken.
    x.OnDatagram(Reply(0, TransactionOf(connect), ConnectionId(1)), t0 + kUdpTrackerDeadlineMs);
    // The exchange is done, so the connect reply stores no id.
    EXPECT_EQ(ids.size(), 0u);
}

TEST_F(UdpExchangeTest, AnIdThatAgedWhileRetransmittingIsRenewed) {
    // Stored at time 0. At 50000 it is 50 s old and still used, while at 65000 it would be 65 s
    // old.
    ids.Store(endpoint, 77, 0);
    UdpTrackerExchange x = Make();
    const std::vector<uint8_t> announce = x.Begin(endpoint, 50000);  // id 50 s old
    ASSERT_EQ(announce.size(), kUdpAnnounceRequestSize);
    // The retransmission at 65 s would carry an id older than a minute: connect first.
    const std::vector<uint8_t> renew = x.OnClock(65000);
    ASSERT_EQ(renew.size(), kUdpConnectRequestSize);
    const std::vector<uint8_t> next =
        x.OnDatagram(Reply(0, TransactionOf(renew), ConnectionId(78)), 66000);
    ASSERT_EQ(next.size(), kUdpAnnounceRequestSize);
    EXPECT_EQ(ConnectionIdOf(next), 78u);
    // The request starts over with the short wait.
    EXPECT_EQ(x.next_due(), 66000u + 15000u);
}

TEST_F(UdpExchangeTest, ErrorsAndInvalidAnswersEndTheExchange) {
    {
        ids.Store(endpoint, 9, 0);
        UdpTrackerExchange x = Make();
        const std::vector<uint8_t> announce = x.Begin(endpoint, 10);
        // An error reply ends the exchange with result().error empty, and the message is kept in
        // the reply. It also drops the stored id for this endpoint.
        x.OnDatagram(Reply(3, TransactionOf(announce), "Connection ID missmatch"), 20);
        ASSERT_TRUE(x.done());
        EXPECT_TRUE(x.result().error.empty());
        EXPECT_EQ(x.result().reply.kind, UdpReplyKind::kError);
        EXPECT_EQ(x.result().reply.message, "Connection ID missmatch");
        EXPECT_EQ(ids.size(), 0u);  // the next exchange connects anew
    }
    {
        UdpTrackerExchange x = Make();
        const std::vector<uint8_t> connect = x.Begin(endpoint, 10);
        // An announce reply on the connect's transaction has the wrong action. The invalid answer
        // ends the exchange with this text.
        x.OnDatagram(Reply(1, TransactionOf(connect), AnnounceBody()), 20);
        ASSERT_TRUE(x.done());
        EXPECT_EQ(x.result().error, "Tracker sending invalid data.");
    }
    {
        UdpTrackerExchange x = Make(UdpAction::kScrape);
        const std::vector<uint8_t> connect = x.Begin(endpoint, 10);
        const std::vector<uint8_t> scrape =
            x.OnDatagram(Reply(0, TransactionOf(connect), ConnectionId(3)), 20);
        ASSERT_EQ(scrape.size(), kUdpScrapeRequestSize);
        // Scrape order again: seeders 4, completed 5, leechers 6.
        x.OnDatagram(Reply(2, TransactionOf(scrape), BE32(4) + BE32(5) + BE32(6)), 30);
        ASSERT_TRUE(x.done());
        EXPECT_EQ(x.result().reply.kind, UdpReplyKind::kScrape);
        EXPECT_EQ(x.result().reply.leechers, 6u);
    }
}

// --- On the network thread -------------------------------------------------------------------

struct UdpOutcome {
    int calls = 0;
    UdpTrackerResult result;
};

// Counts calls so that each test can check the callback came exactly once.
void RecordUdp(void* user, const UdpTrackerResult& result) {
    auto* outcome = static_cast<UdpOutcome*>(user);
    ++outcome->calls;
    outcome->result = result;
}

// A tracker on 127.0.0.1 that answers a connect and then one announce with one peer.
class TinyUdpTracker {
  public:
    // Binding port 0 lets the kernel choose a free port, which getsockname then reads. The 100 ms
    // receive time-out makes Serve recheck stop_, and that recheck is what lets the destructor's
    // join return.
    TinyUdpTracker() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TinyUdpTracker() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    int announces() const { return announces_; }

  private:
    void Serve() {
        while (!stop_) {
            uint8_t in[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A failed or timed-out recvfrom gives -1, which this check also skips.
            if (n < 16) continue;
            const uint32_t action = ReadBE32(in + 8);
            const uint32_t tid = ReadBE32(in + 12);
            std::vector<uint8_t> out;
            // Only a 16-byte connect or a 98-byte announce carrying the id issued here is
            // answered. Anything else is left unanswered.
            if (action == 0 && n == 16) {
                out = Reply(0, tid, ConnectionId(0x5151));
            } else if (action == 1 && n == 98 && ConnectionIdOf({in, in + 8}) == 0x5151) {
                ++announces_;
                // Interval 900, leechers 0, seeders 1, and one 6-byte compact peer.
                out = Reply(
                    1, tid,
                    BE32(900) + BE32(0) + BE32(1) + std::string("\x0a\x00\x00\x07\x1a\xe1", 6));
            } else {
                continue;
            }
            ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> announces_{0};
    std::thread thread_;
};

using UdpTrackerLoop = test::HttpLoop;

// Both announces must carry the id 0x5151 handed out by the first connect, or the tracker would
// not count them.
TEST_F(UdpTrackerLoop, AnnouncesToARealSocketAndReusesTheId) {
    TinyUdpTracker tracker;
    UdpTrackerRequest request;
    request.url = "udp://127.0.0.1:" + std::to_string(tracker.port()) + "/announce";
    UdpOutcome first;
    UdpOutcome second;
    {
        std::lock_guard lock(EngineLock);
        // The id cache is shared by the process, so an id left for this endpoint would skip the
        // connect this test expects.
        UdpTrackerConnectionIds().Forget(UdpEndpoint(0x7F000001, tracker.port()));
        UdpTrackerSend(net, request, &first, RecordUdp);
    }
    ASSERT_TRUE(test::WaitFor([&] { return first.calls > 0; }));
    EXPECT_EQ(first.calls, 1);
    EXPECT_TRUE(first.result.error.empty()) << first.result.error;
    EXPECT_EQ(first.result.reply.kind, UdpReplyKind::kAnnounce);
    // peers holds compact bytes: six bytes are one peer.
    EXPECT_EQ(first.result.reply.peers.size(), 6u);
    {
        std::lock_guard lock(EngineLock);
        UdpTrackerSend(net, request, &second, RecordUdp);
    }
    ASSERT_TRUE(test::WaitFor([&] { return second.calls > 0; }));
    EXPECT_EQ(second.result.reply.kind, UdpReplyKind::kAnnounce);
    EXPECT_EQ(tracker.announces(), 2);
}

TEST_F(UdpTrackerLoop, FailuresComeOnceWithTheirReason) {
    // Nothing listens on this port: the refusal ends the exchange at once.
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(probe);

    struct Case {
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"udp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/announce",
         ErrorText(kErrConnectionRefused)},
        {"udp://127.0.0.1/announce", "invalid url"},
    };
    for (const Case& c : cases) {
        UdpOutcome outcome;
        UdpTrackerRequest request;
        request.url = c.url;
        {
            std::lock_guard lock(EngineLock);
            UdpTrackerSend(net, request, &outcome, RecordUdp);
        }
        ASSERT_TRUE(test::WaitFor([&] { return outcome.calls > 0; }, 30000)) << c.url;
        EXPECT_EQ(outcome.result.error, c.error) << c.url;
        // The pause gives a second callback time to arrive before calls is checked again.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(outcome.calls, 1) << c.url;
    }
}

}  // namespace
}  // namespace kv
