// The client against small servers of the test's own on 127.0.0.1: request heads, the body
// forms, redirects, files, the bounds on what a server may send, time-out and cancel.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "http_test_support.h"
#include "os/error_code.h"
#include "script_server.h"
#include "tests/support/temp_dir.h"

namespace kv::test {
namespace {

using HttpClientTest = HttpLoop;

// A server that answers every connection with the same bytes and keeps the request heads.
struct CannedServer {
    // The reply is stored before the server starts. The server is declared last, so it is built
    // after, and destroyed before, the mutex and heads its callback uses. Heads are appended under
    // the mutex because the callback runs on the server's side while the test reads them.
    explicit CannedServer(std::string reply)
        : reply_(std::move(reply)), server([this](int fd, int) {
              std::string head = ScriptServer::ReadHead(fd);
              {
                  std::lock_guard lock(mutex);
                  heads.push_back(std::move(head));
              }
              ScriptServer::Write(fd, reply_);
          }) {}
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    // Returns "" for a connection that has not arrived yet.
    std::string head(size_t i = 0) {
        std::lock_guard lock(mutex);
        return i < heads.size() ? heads[i] : "";
    }

    std::string reply_;
    std::mutex mutex;
    std::vector<std::string> heads;
    ScriptServer server;
};

// Reads the whole file in binary; a missing file reads as empty, which the waits and checks below
// rely on.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cuts body into chunks of piece bytes, the last one shorter, each led by its size in hex and
// ended by CRLF, then adds the zero chunk. For example, 5000 bytes in pieces of 999 give five
// "3e7" chunks and one "5" chunk.
std::string Chunked(const std::string& body, size_t piece) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        out += std::string(size) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The user and password move from the URL into an Authorization header, not the request line. Host
// carries the port, and gzip is always offered.
TEST_F(HttpClientTest, RequestHeadCarriesPathPortAndCredentials) {
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::string port = std::to_string(server.server.port());
    Outcome with_all = Get("http://user:pw@127.0.0.1:" + port + "/a?b");
    EXPECT_EQ(server.head(0), "GET /a?b HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                  "\r\nUser-Agent: Kavolin/1171\r\nAccept-Encoding: gzip\r\n"
                                  "Authorization: Basic dXNlcjpwdw==\r\n\r\n");
    EXPECT_EQ(with_all.data, "ok");

    // No path: "/" is asked for; a host name goes through the resolver.
    Get("http://localhost:" + port);
    // The second connection's head, asking for the default path.
    EXPECT_EQ(server.head(1), "GET / HTTP/1.1\r\nHost: localhost:" + port +
                                  "\r\nUser-Agent: Kavolin/1171\r\nAccept-Encoding: gzip\r\n\r\n");
}

struct BodyCase {
    const char* name;
    std::string reply;
    std::string error;  // "" = none expected
    std::string body;
};

TEST_F(HttpClientTest, DeliversEveryBodyFormInOnePiece) {
    const std::string text(5000, 'z');
    const std::string long_text = [] {
        std::string t;
        for (int i = 0; i < 2000; ++i)
            t += "line " + std::to_string(i) + "\n";
        return t;
    }();
    const std::string zipped = Gzip(long_text);
    const BodyCase cases[] = {
        {"octal length", "HTTP/1.1 200 OK\r\nContent-Length: 010\r\n\r\nabcdefghIJ", "",
         "abcdefgh"},
        {"hex length", "HTTP/1.1 200 OK\r\nContent-Length: 0x3\r\n\r\nabcdef", "", "abc"},
        {"name in any case, no blank", "HTTP/1.1 200 OK\r\ncontent-LENGTH:3\r\n\r\nxyz", "", "xyz"},
        {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", ""},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(text, 999),
         "", text},
        {"chunk extension",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n", "",
         "abc"},
        {"to the end", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n" + text, "", text},
        {"error status", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
         "HTTP Error 404", "gone"},
        {"gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(zipped.size()) + "\r\n\r\n" + zipped,
         "", long_text},
        {"chunked gzip",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" +
             Chunked(zipped, 7),
         "", long_text},
        {"other coding left alone",
         "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 2\r\n\r\nhi", "", "hi"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server(c.reply);
        const Outcome outcome = Get(server.url());
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.has_error, !c.error.empty());
        ASSERT_TRUE(outcome.has_data);
        EXPECT_TRUE(outcome.nul_terminated);
        EXPECT_EQ(outcome.data, c.body);
    }
}

TEST_F(HttpClientTest, FailsWithTheReasonAndNoData) {
    // 262145 bytes inflate to one byte past 256 KiB, so this body is refused once inflated, not
    // while it is received.
    const std::string too_big = Gzip(std::string(262145, 'a'));
    const std::string garbage = "this is not gzip data at all";
    const std::string closed = ErrorText(kErrConnectionAborted);
    // Each case ends in one call with an error and no data. The coding name is matched exactly, so
    // "Chunked" is unknown. Lengths of 2^32 and 2^31 are refused, as is 8388609, one byte past 8
    // MiB. The chunked case sends 0x400000 bytes and then names 0x400001 more, which together also
    // make 8 MiB plus one.
    const BodyCase cases[] = {
        {"closed inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", closed,
         ""},
        {"closed inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
         closed, ""},
        {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-", closed, ""},
        {"not HTTP/1", "HTTP/2 200 OK\r\n\r\n", "invalid http reply", ""},
        {"no status", "HTTP/1.1\r\n\r\n", "invalid http reply", ""},
        {"unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n",
         "invalid transfer encoding", ""},
        {"inflates past the bound",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(too_big.size()) + "\r\n\r\n" + too_big,
         "cant unzip", ""},
        {"not gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(garbage.size()) + "\r\n\r\n" + garbage,
         "cant unzip", ""},
        // Bounds on what a server can make us hold.
        {"header line too long", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n",
         "invalid http reply", ""},
        {"status line too long", "HTTP/1.1 200 " + std::string(9000, 'p'), "invalid http reply",
         ""},
        {"length past 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n",
         "invalid http reply", ""},
        {"length past signed 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n",
         "invalid http reply", ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc",
         "invalid http reply", ""},
        {"length past the memory bound", "HTTP/1.1 200 OK\r\nContent-Length: 8388609\r\n\r\n",
         "invalid http reply", ""},
        {"chunk size past 32 bits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\n", "invalid http reply",
         ""},
        {"chunks past the memory bound",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400000\r\n" +
             std::string(0x400000, 'c') + "\r\n400001\r\n",
         "invalid http reply", ""},
        {"unbounded body past the memory bound",
         "HTTP/1.0 200 OK\r\n\r\n" + std::string(8388609, 'b'), "invalid http reply", ""},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server(c.reply);
        const Outcome outcome = Get(server.url());
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.has_data);
        // A failed inflation tells how long the coded body was.
        if (c.error == "cant unzip") {
            EXPECT_EQ(outcome.length,
                      std::string(c.name) == "not gzip" ? garbage.size() : too_big.size());
        }
    }
}

// Refused before any connection: another scheme, an upper-case "HTTP", no host, a host of only
// '@', and an empty string.
TEST_F(HttpClientTest, RefusesUrlsItCannotUseWithoutConnecting) {
    for (const char* url :
         {"ftp://127.0.0.1/x", "HTTP://127.0.0.1/", "http://", "http://@/x", ""}) {
        SCOPED_TRACE(url);
        const Outcome outcome = Get(url);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, "invalid url");
        EXPECT_FALSE(outcome.has_data);
    }
}

TEST_F(HttpClientTest, ReportsAConnectionThatFails) {
    uint16_t port = 0;
    {
        // The server is destroyed at the end of the block, so nothing listens on its port when the
        // client connects.
        ScriptServer closed([](int, int) {});
        port = closed.port();
    }
    const Outcome outcome = Get("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(outcome.error, ErrorText(kErrConnectionRefused));
}

TEST_F(HttpClientTest, FollowsTwoRedirectsAndRefusesTheThird) {
    // Connection i answers "/<i>" with a redirect to "/<i+1>", up to `last`, which answers 200.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<int> last = 2;
    uint16_t port = 0;
    // Connection i answers with a 301 on odd i and a 302 on even i, pointing at /(i % 10 + 1),
    // unless i % 10 equals last.
    ScriptServer server([&](int fd, int i) {
        const std::string head = ScriptServer::ReadHead(fd);
        {
            std::lock_guard lock(mutex);
            lines.push_back(head.substr(0, head.find('\r')));
        }
        if (i % 10 == last) {
            ScriptServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
            return;
        }
        const char* code = i % 2 ? "301 Moved Permanently" : "302 Found";
        ScriptServer::Write(fd, std::string("HTTP/1.1 ") + code +
                                    "\r\nLocation: http://127.0.0.1:" + std::to_string(port) + "/" +
                                    std::to_string(i % 10 + 1) +
                                    "\r\nContent-Length: 5\r\n\r\nmoved");
    });
    port = server.port();

    // With last = 2, connections 0 and 1 redirect and connection 2 answers, so two redirects are
    // followed within one call.
    const Outcome followed = Get("http://127.0.0.1:" + std::to_string(port) + "/0");
    EXPECT_EQ(followed.calls, 1);
    EXPECT_FALSE(followed.has_error);
    EXPECT_EQ(followed.data, "done");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(lines, (std::vector<std::string>{"GET /0 HTTP/1.1", "GET /1 HTTP/1.1",
                                                   "GET /2 HTTP/1.1"}));
    }

    last = 9;  // never: every answer redirects
    // Connections 3, 4 and 5 all redirect; the client follows two and refuses the third, making
    // six connections in all.
    const Outcome refused = Get("http://127.0.0.1:" + std::to_string(port) + "/0");
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.error, "Too many redirects");
    EXPECT_EQ(server.connections(), 6);
}

TEST_F(HttpClientTest, RedirectToARelativeOrForeignUrlEndsOnceWithInvalidUrl) {
    // Only an absolute http URL is followed. A bare path, another scheme or a plain word ends the
    // request without a second connection.
    for (const char* location : {"/elsewhere", "ftp://127.0.0.1/", "elsewhere"}) {
        SCOPED_TRACE(location);
        CannedServer server(std::string("HTTP/1.1 302 Found\r\nLocation: ") + location +
                            "\r\nContent-Length: 0\r\n\r\n");
        const Outcome outcome = Get(server.url());
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, "invalid url");
        EXPECT_EQ(server.server.connections(), 1);
    }
    // Without a Location a 302 is an ordinary reply.
    CannedServer bare("HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\nno");
    const Outcome outcome = Get(bare.url());
    EXPECT_EQ(outcome.error, "HTTP Error 302");
    EXPECT_EQ(outcome.data, "no");
}

TEST_F(HttpClientTest, StreamsBodiesIntoAFile) {
    TempDir dir;
    const std::string big(300000, 'f');
    const std::string huge(9 << 20, 'h');
    const std::string zipped = Gzip(big);
    // In file mode, data stays empty with length 0 and the body goes to the file, a 404's body
    // included. huge is 9 << 20 = 9437184 bytes, past the 8 MiB memory bound, yet accepted.
    // 67108865, one byte past 64 MiB, is refused.
    const BodyCase cases[] = {
        {"length",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, "",
         big},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(big, 4000),
         "", big},
        {"to the end", "HTTP/1.0 200 OK\r\n\r\n" + big, "", big},
        {"gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
             Chunked(Gzip(std::string(200000, 'g')), 1000),
         "", std::string(200000, 'g')},
        {"error status", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
         "HTTP Error 404", "gone"},
        // A large .torrent still fits: files have a bound of their own, above the one for
        // replies kept in memory.
        {"past the memory bound", "HTTP/1.1 200 OK\r\nContent-Length: 9437184\r\n\r\n" + huge, "",
         huge},
        {"length past the file bound", "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n",
         "invalid http reply", ""},
    };
    int n = 0;
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server(c.reply);
        const std::string path = dir / ("body" + std::to_string(n++));
        const Outcome outcome = Get(server.url(), path);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.has_data);
        EXPECT_EQ(outcome.length, 0u);
        EXPECT_EQ(ReadFile(path), c.body);
    }

    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // A file that cannot be opened fails the request before any connection is made.
    EXPECT_EQ(Get(server.url(), dir / "missing/folder/file").error, "can't open file");
    EXPECT_EQ(server.server.connections(), 0);
}

TEST_F(HttpClientTest, RedirectedFileHoldsOnlyTheFinalBody) {
    TempDir dir;
    uint16_t port = 0;
    ScriptServer server([&](int fd, int i) {
        ScriptServer::ReadHead(fd);
        ScriptServer::Write(
            fd, i == 0 ? "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                             std::to_string(port) + "/b\r\nContent-Length: 5\r\n\r\nfirst"
                       : std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond"));
    });
    port = server.port();
    // The 302's body "first" never reaches the file; only the reply at the end of the redirect is
    // written.
    const Outcome outcome = Get("http://127.0.0.1:" + std::to_string(port) + "/a", dir / "f");
    EXPECT_FALSE(outcome.has_error);
    EXPECT_EQ(ReadFile(dir / "f"), "second");
}

TEST_F(HttpClientTest, TimesOutWhenTheServerNeverAnswers) {
    ScriptServer server([](int fd, int) {
        ScriptServer::ReadHead(fd);
        ScriptServer::WaitForClose(fd);
    });
    // The hook sets the idle countdown to 3 seconds. With 2 seconds left progress reports 58, with
    // 1 left it reports 59, and reaching 0 times out with no progress call.
    const Outcome outcome = Get("http://127.0.0.1:" + std::to_string(server.port()) + "/", {},
                                [](HttpConnection& c) { c.countdown = 3; });
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, ErrorText(kErrTimedOut));
    // Progress ran on the seconds before: 60 minus the seconds left.
    EXPECT_EQ(outcome.progress, (std::vector<int>{58, 59}));
}

// A server that sends a byte now and then keeps the idle countdown (and, into a file, the
// write timer) from running out; the deadline still ends the request.
TEST_F(HttpClientTest, ATrickleEndsAtTheDeadline) {
    std::atomic<bool> done = false;
    ScriptServer server([&](int fd, int) {
        ScriptServer::ReadHead(fd);
        ScriptServer::Write(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Bounded: the client gives up long before.
        for (int i = 0; i < 200 && !done; ++i) {
            if (::send(fd, "1\r\nx\r\n", 6, MSG_NOSIGNAL) != 6) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    TempDir dir;
    // Runs once keeping the body in memory and once writing it to a file; the deadline ends both
    // while bytes still arrive.
    for (const std::string& file : {std::string(), dir / "trickle"}) {
        SCOPED_TRACE(file);
        const Outcome outcome = Get("http://127.0.0.1:" + std::to_string(server.port()) + "/", file,
                                    [](HttpConnection& c) { c.deadline = 1; });
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, ErrorText(kErrTimedOut));
    }
    // Lets the server thread leave its loop.
    done = true;
}

TEST_F(HttpClientTest, ProgressIsTheShareOfAKnownLengthReceived) {
    std::atomic<bool> go_on = false;
    ScriptServer server([&](int fd, int) {
        ScriptServer::ReadHead(fd);
        ScriptServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf.");
        for (int i = 0; i < 1000 && !go_on; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ScriptServer::Write(fd, "whole");
    });
    Outcome outcome;
    {
        // The direct HttpGet call is made holding EngineLock, as HttpCancel is below.
        std::lock_guard lock(EngineLock);
        HttpGet(net, "http://127.0.0.1:" + std::to_string(server.port()) + "/", &outcome,
                RecordCompletion, {}, RecordProgress);
    }
    // 5 of the 10 announced bytes received gives progress 50.
    EXPECT_TRUE(
        WaitFor([&] { return !outcome.progress.empty() && outcome.progress.back() == 50; }));
    go_on = true;
    // Waiting for the socket list to empty, as well as for the call, means the connection is
    // closed before the data is checked.
    ASSERT_TRUE(WaitFor([&] { return outcome.calls > 0 && net.sockets().size() == 0; }));
    EXPECT_EQ(outcome.data, "half.whole");
}

TEST_F(HttpClientTest, CancelKeepsThePartialFileAndNeverCompletes) {
    TempDir dir;
    ScriptServer server([](int fd, int) {
        ScriptServer::ReadHead(fd);
        // Sends 7 of 100 announced bytes, then holds the connection open until the client closes
        // it.
        ScriptServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        ScriptServer::WaitForClose(fd);
    });
    Outcome outcome;
    HttpConnection* connection = nullptr;
    {
        std::lock_guard lock(EngineLock);
        connection = HttpGet(net, "http://127.0.0.1:" + std::to_string(server.port()) + "/",
                             &outcome, RecordCompletion, dir / "part");
    }
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "part") == "partial"; }));
    {
        std::lock_guard lock(EngineLock);
        // Cancel closes the socket, keeps the file as written and never calls the completion, as
        // the count of 0 shows.
        HttpCancel(*connection);
    }
    ASSERT_TRUE(WaitFor([&] { return net.sockets().size() == 0; }));
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(ReadFile(dir / "part"), "partial");
}

}  // namespace
}  // namespace kv::test
