#include "net/listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bencode/bvalue.h"
#include "net/connection_limits.h"
#include "net/ip_filter.h"
#include "net/network_thread.h"
#include "net/settings_apply_network.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "os/file.h"
#include "peer/wire_handshake.h"
#include "settings/engine_config.h"
#include "settings/schedule.h"
#include "settings/setting_tables.h"
#include "settings/settings_file.h"
#include "tests/net/log_lines.h"
#include "tests/net/test_sockets.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr std::string_view kHandshakeStart =
    "\x13"
    "BitTorrent protocol";

// What the stand-in peer connections were given. EngineLock.
struct IncomingRecord {
    int created = 0;
    std::vector<uint32_t> addresses;
};
IncomingRecord g_incoming;

// Stands in for the peer connection: counts itself among the peer connections while it lives
// and decides on the first four bytes as the peer connection does. An HTTP request gets a
// status line and is closed; a peer beyond the global limit is dropped; any other peer is kept
// and answered with "K". A kept peer that later sends "Q" is closed from our side.
class StandInConnection : public NetSocket {
  public:
    // Like a peer connection, it waits for its handshake among the half-open ones until it
    // has decided.
    explicit StandInConnection(NetworkThread& net) : NetSocket(net) {
        ++GlobalConnectionCounters().peer_connections;
        ++GlobalConnectionCounters().incoming_half_open;
    }
    ~StandInConnection() override {
        --GlobalConnectionCounters().peer_connections;
        Settle();
    }
    void Settle() {
        if (half_open_) --GlobalConnectionCounters().incoming_half_open;
        half_open_ = false;
    }

    void OnError(ErrorCode code) override {
        NetSocket::OnError(code);
        CloseNow();
    }
    bool OnData() override {
        if (!kept_) {
            if (receive_queue.size() < 4) return false;
            const uint8_t* head = Contiguous(4);
            if (ClassifyIncomingBytes({head, 4}) == IncomingKind::kHttp) {
                Settle();
                receive_queue.Clear();
                SendBytes("HTTP/1.0 200 OK\r\n\r\n");
                CloseAfterSending();
                return false;
            }
            const bool allowed =
                IncomingPeerAllowed(GlobalConnectionCounters(), ConnectionLimitsNow());
            Settle();
            if (!allowed) {
                CloseNow();
                return false;
            }
            kept_ = true;
            SendBytes("K");
        }
        while (!receive_queue.empty()) {
            uint8_t byte = 0;
            Read(&byte, 1);
            if (byte == 'Q') {
                CloseNow();
                return false;
            }
        }
        return false;
    }

  private:
    bool kept_ = false;
    bool half_open_ = true;
};

// The network thread's accept handler: every accepted connection becomes a stand-in.
void AcceptStandIns(NetworkThread& net) {
    net.SetAcceptHandler([&net](int handle, uint32_t address) {
        ++g_incoming.created;
        g_incoming.addresses.push_back(address);
        auto* connection = new StandInConnection(net);
        connection->Register();
        connection->Adopt(handle);
    });
}

using test::LogLinesEndingWith;

// A blocking client socket of the test thread; every read waits a bounded time.
class Client {
  public:
    enum class End { kData, kClosed, kReset, kTimeout };
    struct Reply {
        std::string data;
        End end = End::kTimeout;
    };

    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(kLoopback);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void Send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next bytes, or how the stream ended, within timeout_ms.
    Reply Read(int timeout_ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return {"", End::kTimeout};
        char buffer[512];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) return {std::string(buffer, static_cast<size_t>(n)), End::kData};
        return {"", n == 0 ? End::kClosed : End::kReset};
    }
    // Everything until the other side closes.
    Reply ReadToEnd(int timeout_ms = 5000) {
        Reply all;
        for (;;) {
            Reply r = Read(timeout_ms);
            all.data += r.data;
            all.end = r.end;
            if (r.end != End::kData) return all;
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

bool Refused(const Client::Reply& reply) {
    return reply.data.empty() &&
           (reply.end == Client::End::kClosed || reply.end == Client::End::kReset);
}

// A port on 127.0.0.1 that nothing uses right now.
uint16_t FreePort() {
    ErrorCode error = 0;
    int fd = TcpListen(kLoopback, 0, 1, &error);
    uint16_t port = 0;
    SocketLocalAddress(fd, nullptr, &port);
    SocketClose(fd, false);
    return port;
}

// Binds a plain socket without SO_REUSEADDR: true when the port is free for it.
bool PlainBindSucceeds(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(kLoopback);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

void ResetProcessState() {
    std::lock_guard lock(EngineLock);
    GlobalConnectionCounters() = {};
    GlobalIpFilter().Clear();
    ListenerSetShuttingDown(false);
    LoggerMask = 0;
    LoggerPeerFilter = 0;
    g_incoming = {};
    g_engine_config.conns_globally = 200;
    GlobalLogStore().Clear();
}

class ListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetProcessState();
        StartNetwork(0);
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        net.reset();
        ResetProcessState();
    }

    // A new network thread whose listener is on 127.0.0.1:listen_port.
    void StartNetwork(uint16_t listen_port) {
        net = std::make_unique<NetworkThread>();
        ASSERT_EQ(net->Init(), kErrSuccess);
        AcceptStandIns(*net);
        {
            std::lock_guard lock(EngineLock);
            ASSERT_TRUE(ListenerListen(*net, kLoopback, listen_port, true));
            port = ListenerPort();
        }
        net->Start({});
    }
    // A client that connected and was kept as a peer.
    std::unique_ptr<Client> KeptPeer() {
        auto client = std::make_unique<Client>(port);
        EXPECT_TRUE(client->connected());
        client->Send(kHandshakeStart);
        EXPECT_EQ(client->Read().data, "K");
        return client;
    }
    template <class T>
    T Locked(T (*read)()) {
        std::lock_guard lock(EngineLock);
        return read();
    }
    ConnectionCounters Counters() {
        std::lock_guard lock(EngineLock);
        return GlobalConnectionCounters();
    }

    std::unique_ptr<NetworkThread> net;
    uint16_t port = 0;
};

TEST_F(ListenerTest, AcceptedConnectionsAreCountedLoggedAndHandedOver) {
    auto first = KeptPeer();
    EXPECT_EQ(LogLinesEndingWith("Incoming connection from 127.0.0.1"), 0);  // switch off

    LoggerMask = kLogIncomingConnections;
    auto second = KeptPeer();
    EXPECT_EQ(LogLinesEndingWith("Incoming connection from 127.0.0.1"), 1);

    LoggerPeerFilter = 0x01020304;  // logging narrowed to another peer
    auto third = KeptPeer();
    EXPECT_EQ(LogLinesEndingWith("Incoming connection from 127.0.0.1"), 1);

    std::lock_guard lock(EngineLock);
    EXPECT_EQ(GlobalConnectionCounters().incoming_connections, 3);
    EXPECT_EQ(GlobalConnectionCounters().peer_connections, 3);
    EXPECT_EQ(g_incoming.addresses, (std::vector<uint32_t>{kLoopback, kLoopback, kLoopback}));
}

TEST_F(ListenerTest, ABlockedAddressIsClosedWithItsLogLineAndNotCounted) {
    {
        std::lock_guard lock(EngineLock);
        GlobalIpFilter().Assign({{kLoopback, kLoopback}});
    }
    Client blocked(port);
    ASSERT_TRUE(blocked.connected());
    EXPECT_TRUE(Refused(blocked.Read()));
    // Written whatever the logger switches say.
    EXPECT_EQ(LogLinesEndingWith("IpFilter blocked peer 127.0.0.1"), 1);
    EXPECT_EQ(Counters().incoming_connections, 0);
    EXPECT_EQ(Locked(+[] { return g_incoming.created; }), 0);

    {
        std::lock_guard lock(EngineLock);
        GlobalIpFilter().Clear();
    }
    auto peer = KeptPeer();
    EXPECT_EQ(Counters().incoming_connections, 1);
}

TEST_F(ListenerTest, WhileShuttingDownConnectionsAreClosedUnseen) {
    ListenerSetShuttingDown(true);
    {
        std::lock_guard lock(EngineLock);
        GlobalIpFilter().Assign({{kLoopback, kLoopback}});
    }
    Client client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(Refused(client.Read()));
    EXPECT_EQ(LogLinesEndingWith("IpFilter blocked peer 127.0.0.1"), 0);
    EXPECT_EQ(Counters().incoming_connections, 0);
}

TEST_F(ListenerTest, PeersBeyondTheGlobalLimitAreDroppedButHttpIsServed) {
    g_engine_config.conns_globally = 3;  // with itself, a new peer must find fewer than 3
    auto p1 = KeptPeer();
    auto p2 = KeptPeer();

    Client p3(port);
    p3.Send(kHandshakeStart);
    EXPECT_TRUE(Refused(p3.Read()));

    Client http(port);
    http.Send("GET /announce?info_hash=x HTTP/1.0\r\n\r\n");
    Client::Reply reply = http.ReadToEnd();
    EXPECT_EQ(reply.data, "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(reply.end, Client::End::kClosed);

    // A peer that leaves makes room again.
    p1->Close();
    EXPECT_TRUE(test::WaitUntil([] { return GlobalConnectionCounters().peer_connections == 1; }));
    auto p4 = KeptPeer();
    EXPECT_EQ(Counters().incoming_connections, 5);
}

TEST_F(ListenerTest, ReopensOnTheSamePortRightAfterItsConnectionsClosed) {
    const uint16_t used_port = port;
    // Our side closes first, so the connection waits in TIME_WAIT on the listening port.
    auto CloseFromOurSide = [](Client& client) {
        client.Send("Q");
        EXPECT_EQ(client.Read().end, Client::End::kClosed);
        client.Close();
    };
    auto a = KeptPeer();
    CloseFromOurSide(*a);
    {
        std::lock_guard lock(EngineLock);
        EXPECT_TRUE(ListenerListen(*net, kLoopback, used_port, true));
        EXPECT_EQ(ListenerPort(), used_port);
    }
    auto b = KeptPeer();
    CloseFromOurSide(*b);

    // The program ends and starts again at once.
    net.reset();
    bool in_time_wait = false;
    for (int i = 0; i < 200 && !in_time_wait; ++i) {
        in_time_wait = !PlainBindSucceeds(used_port);
        if (!in_time_wait) SleepMs(10);
    }
    EXPECT_TRUE(in_time_wait) << "the test needs a connection in TIME_WAIT on the port";
    StartNetwork(used_port);
    EXPECT_EQ(port, used_port);
    EXPECT_TRUE(ListenerIsListening());
    auto c = KeptPeer();
}

TEST_F(ListenerTest, ATakenPortIsAListenErrorUntilTheAddressChanges) {
    ErrorCode error = 0;
    int taken = TcpListen(kLoopback, 0, 1, &error);
    ASSERT_NE(taken, kInvalidSocket);
    uint16_t taken_port = 0;
    SocketLocalAddress(taken, nullptr, &taken_port);

    std::lock_guard lock(EngineLock);
    (void)ListenerTakeReopened();
    EXPECT_FALSE(ListenerListen(*net, kLoopback, taken_port, true));
    EXPECT_FALSE(ListenerIsListening());
    EXPECT_EQ(ListenerPort(), 0);
    EXPECT_TRUE(ListenerTakeReopened());  // UPnP maps the new port (or drops the old one)

    // An apply that changes nothing does not try again.
    SocketClose(taken, false);
    EXPECT_FALSE(ListenerListen(*net, kLoopback, taken_port, false));
    EXPECT_FALSE(ListenerTakeReopened());

    EXPECT_TRUE(ListenerListen(*net, kLoopback, taken_port, true));
    EXPECT_TRUE(ListenerIsListening());
    EXPECT_EQ(ListenerPort(), taken_port);
}

TEST_F(ListenerTest, SettingsApplyReopensTheListenerAndLoadsTheFilterOnlyOnChange) {
    test::TempDir dir;
    ASSERT_TRUE(FileWriteAll(dir / "ipfilter.dat", std::string("127.0.0.1 - 127.0.0.1\n")));
    SettingsFromBValue(BValue(), ProcessSettings());
    g_engine_config.bind_port = 0;
    const uint16_t bind_port = FreePort();
    g_settings.bind_ip = "127.0.0.1";
    g_settings.bind_port = bind_port;
    g_settings.max_dl_rate = 12;
    g_settings.proxy = "127.0.0.1:9050";
    g_settings.proxy_type = 1;
    g_net_config.send_quantum = 1460;
    (void)ListenerTakeReopened();
    auto apply = [&] {
        std::lock_guard nested(EngineLock);  // callers may already hold it
        SettingsApply(*net, dir.path() + "/", kScheduleFullSpeed);
    };

    g_settings.net_low_cpu = 1;
    apply();
    EXPECT_TRUE(net->low_cpu()) << "net.low_cpu reaches the loop";
    g_settings.net_low_cpu = 0;  // from the next apply on
    EXPECT_EQ(g_net_config.download_limit, 12 * 1024);
    EXPECT_EQ(g_net_config.proxy_kind, kProxySocks5);
    EXPECT_EQ(g_net_config.proxy_port, 9050);
    EXPECT_EQ(g_engine_config.bind_port, bind_port);
    EXPECT_TRUE(ListenerIsListening());
    EXPECT_EQ(Locked(&ListenerPort), bind_port);
    EXPECT_TRUE(ListenerTakeReopened());
    EXPECT_EQ(LogLinesEndingWith("Loaded ipfilter.dat (1 entries)"), 1);
    port = bind_port;
    Client blocked(port);
    EXPECT_TRUE(Refused(blocked.Read()));
    EXPECT_EQ(LogLinesEndingWith("IpFilter blocked peer 127.0.0.1"), 1);

    // The same settings and the same file again: nothing is reopened or reloaded.
    apply();
    EXPECT_FALSE(ListenerTakeReopened());
    EXPECT_EQ(LogLinesEndingWith("Loaded ipfilter.dat (1 entries)"), 1);

    // Turning the filter off empties it.
    g_settings.ipfilter = 0;
    apply();
    auto peer = KeptPeer();
}

// --- Running out of descriptors, in a child process whose descriptor limit is lowered ------

struct ChildReport {
    uint64_t passes = 0;  // loop passes while the descriptors were gone
    int64_t cpu_ns = 0;   // processor time of the whole child meanwhile
};

constexpr int kMeasureMs = 1500;

int64_t ProcessCpuNanos() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

bool WaitReadable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
}

bool ReadExact(int fd, void* out, size_t n, int timeout_ms) {
    auto* bytes = static_cast<uint8_t*>(out);
    while (n > 0) {
        if (!WaitReadable(fd, timeout_ms)) return false;
        ssize_t got = ::read(fd, bytes, n);
        if (got <= 0) return false;
        bytes += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The child: a network thread and its listener with every descriptor in use. With
// `lose_reserve` the descriptors run out before the listener exists, so it has no reserve
// and must pause; otherwise it keeps its reserve and drops what it cannot take. Never returns.
[[noreturn]] void RunDescriptorStarvedChild(bool lose_reserve, int to_parent, int from_parent) {
    {
        // A first round with descriptors to spare: the sanitizer build checks each object's
        // type the first time it meets it, and that check needs descriptors of its own.
        NetworkThread warm_up;
        if (warm_up.Init() != kErrSuccess) ::_exit(17);
        AcceptStandIns(warm_up);
        warm_up.Start({});
        uint16_t port;
        {
            std::lock_guard lock(EngineLock);
            if (!ListenerListen(warm_up, kLoopback, 0, true)) ::_exit(18);
            port = ListenerPort();
        }
        Client client(port);
        client.Send(kHandshakeStart);
        if (client.Read().data != "K") ::_exit(19);
        client.Send("Q");
        if (client.Read().end != Client::End::kClosed) ::_exit(20);
    }
    NetworkThread net;
    if (net.Init() != kErrSuccess) ::_exit(10);
    AcceptStandIns(net);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(256, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(11);
    std::vector<int> fillers;
    auto fill = [&] {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers.push_back(fd);
    };
    auto listen = [&] {
        std::lock_guard lock(EngineLock);
        if (!ListenerListen(net, kLoopback, 0, true)) ::_exit(12);
        return ListenerPort();
    };
    net.Start({});
    uint16_t port;
    if (lose_reserve) {
        fill();
        ::close(fillers.back());  // room for the listening socket, and nothing more
        fillers.pop_back();
        port = listen();
    } else {
        port = listen();
        fill();
    }
    if (::write(to_parent, &port, sizeof port) != sizeof port) ::_exit(13);

    char go = 0;
    if (!ReadExact(from_parent, &go, 1, 10000)) ::_exit(14);  // the clients are queued
    ChildReport report;
    uint64_t passes = net.pass_count();
    int64_t cpu = ProcessCpuNanos();
    SleepMs(kMeasureMs);
    report.passes = net.pass_count() - passes;
    report.cpu_ns = ProcessCpuNanos() - cpu;

    for (int fd : fillers)
        ::close(fd);
    if (::write(to_parent, &report, sizeof report) != sizeof report) ::_exit(15);
    char done = 0;
    if (!ReadExact(from_parent, &done, 1, 20000)) ::_exit(16);
    net.Stop();
    ::_exit(0);
}

// The parent's hold on the child: its pipe ends, and a bounded wait for its end (a child
// that has not ended 10 s after its pipes closed is killed).
class ChildProcess {
  public:
    ChildProcess(pid_t pid, int to, int from) : pid_(pid), to_(to), from_(from) {}
    ~ChildProcess() { Reap(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Reap() {
        if (pid_ <= 0) return status_;
        ::close(to_);
        ::close(from_);
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = 0;
                return status_;
            }
            SleepMs(10);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        pid_ = 0;
        return status_;
    }

  private:
    pid_t pid_;
    int to_, from_;
    int status_ = -1;
};

void CheckOutOfDescriptors(bool lose_reserve) {
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        RunDescriptorStarvedChild(lose_reserve, from_child[1], to_child[0]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    ChildProcess child(pid, to_child[1], from_child[0]);

    uint16_t port = 0;
    ASSERT_TRUE(ReadExact(from_child[0], &port, sizeof port, 10000));

    std::vector<std::unique_ptr<Client>> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(queued.back()->connected());  // the system completes it for the queue
        if (lose_reserve) queued.back()->Send(kHandshakeStart);
    }
    if (!lose_reserve) {
        // With its reserve the listener refuses them at once rather than leaving them queued.
        for (auto& client : queued)
            EXPECT_TRUE(Refused(client->Read(3000)));
    }
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);

    ChildReport report;
    ASSERT_TRUE(ReadExact(from_child[0], &report, sizeof report, 10000));
    // Idle, the loop makes about ten passes a second; a loop retrying accept() would make
    // thousands and burn a whole core.
    EXPECT_LT(report.passes, 150u);
    EXPECT_LT(report.cpu_ns, 500'000'000);

    // Descriptors are back: queued connections are taken once the pause ends, and new ones
    // as they come.
    if (lose_reserve) {
        for (auto& client : queued)
            EXPECT_EQ(client->Read(6000).data, "K");
    }
    Client fresh(port);
    ASSERT_TRUE(fresh.connected());
    fresh.Send(kHandshakeStart);
    EXPECT_EQ(fresh.Read(6000).data, "K");

    ASSERT_EQ(::write(to_child[1], "d", 1), 1);
    int status = child.Reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(ListenerOutOfDescriptorsTest, WithItsReserveTheListenerRefusesQueuedConnectionsAndGoesOn) {
    CheckOutOfDescriptors(false);
}

TEST(ListenerOutOfDescriptorsTest, WithoutAReserveTheListenerPausesAndTakesThemLater) {
    CheckOutOfDescriptors(true);
}

}  // namespace
}  // namespace kv
