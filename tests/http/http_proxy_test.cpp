// Requests through each proxy kind, with a fake proxy of the test's own that checks the
// greeting it gets and then serves the request itself.
#include <string>

#include "http_test_support.h"
#include "os/error_code.h"
#include "script_server.h"

namespace kv::test {
namespace {

using HttpProxyTest = HttpLoop;

// The reply carries a Content-Length of 7, matching the seven bytes of "proxied", so the client
// can end the body without waiting for the proxy to close.
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied";

// What the fake proxy saw on its one connection.
struct Seen {
    // The handler in each test writes both fields while the test body reads them afterwards, so
    // every access takes this mutex.
    std::mutex mutex;
    std::string greeting;
    std::string head;
    void Set(std::string g, std::string h) {
        std::lock_guard lock(mutex);
        greeting = std::move(g);
        head = std::move(h);
    }
};

// Each value becomes one char of the result, so a protocol message can be written as a list of
// numbers and compared byte for byte with what the client sent.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

TEST_F(HttpProxyTest, HttpProxyGetsTheWholeUrlAndResolvesTheName) {
    Seen seen;
    ScriptServer proxy([&](int fd, int) {
        // A plain HTTP proxy gets no handshake before the request, so the greeting stays empty and
        // only the request head is kept.
        seen.Set("", ScriptServer::ReadHead(fd));
        ScriptServer::Write(fd, kReply);
    });
    UseProxy(kProxyHttp, proxy.port());
    // The name is never looked up here: only the proxy needs to know it.
    const Outcome outcome = Get("http://u:p@tracker.example:6969/announce?x=1");
    EXPECT_EQ(outcome.data, "proxied");
    // The lock pairs with Seen::Set in the handler so the comparison reads fields the handler has
    // finished writing.
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.head,
              "GET http://u:p@tracker.example:6969/announce?x=1 HTTP/1.1\r\n"
              "Host: tracker.example:6969\r\nUser-Agent: Kavolin/1171\r\nAccept-Encoding: gzip\r\n"
              "Authorization: Basic dTpw\r\n\r\n");
}

TEST_F(HttpProxyTest, TunnelsGiveTheProxyOnlyTheResolvedAddress) {
    struct Case {
        const char* name;
        uint8_t kind;
        size_t greeting_size;  // bytes the proxy reads before its answer
        std::string answer;
        size_t second_size;  // Socks5: the connect request after the method answer
        std::string second_answer;
        std::string expected;
    };
    // The target is "localhost:4321": resolved here to 127.0.0.1 (port 0x10E1).
    const Case cases[] = {
        {"socks4", kProxySocks4, 9, Bytes({0, 90, 0, 0, 0, 0, 0, 0}), 0, "",
         Bytes({4, 1, 0x10, 0xE1, 127, 0, 0, 1, 0})},
        {"socks5", kProxySocks5, 3, Bytes({5, 0}), 10, Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
         Bytes({5, 1, 0}) + Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x10, 0xE1})},
        {"connect", kProxyHttpConnect, 0,
         "HTTP/1.0 200 Connection established\r\nProxy-Agent: test\r\n\r\n", 0, "",
         "CONNECT 127.0.0.1:4321 HTTP/1.0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        ScriptServer proxy([&](int fd, int) {
            // A zero size marks the CONNECT case, whose greeting ends at a blank line rather than
            // after a fixed count.
            std::string greeting = c.greeting_size ? ScriptServer::ReadExact(fd, c.greeting_size)
                                                   : ScriptServer::ReadHead(fd);
            ScriptServer::Write(fd, c.answer);
            // Only the Socks5 case sets a second size: the connect request is sent only after the
            // method answer has been read.
            if (c.second_size) {
                greeting += ScriptServer::ReadExact(fd, c.second_size);
                ScriptServer::Write(fd, c.second_answer);
            }
            // After the handshake the client sends its ordinary request through the tunnel, which
            // the fake proxy answers itself.
            seen.Set(greeting, ScriptServer::ReadHead(fd));
            ScriptServer::Write(fd, kReply);
        });
        UseProxy(c.kind, proxy.port());
        const Outcome outcome = Get("http://localhost:4321/s");
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.data, "proxied");
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.greeting, c.expected);
        // Only the request line is compared: through a tunnel the target is the path alone, unlike
        // the whole URL a plain HTTP proxy gets.
        EXPECT_EQ(seen.head.substr(0, seen.head.find('\r')), "GET /s HTTP/1.1");
    }
}

TEST_F(HttpProxyTest, ProxyRefusalsBecomeErrorTexts) {
    struct Case {
        const char* name;
        uint8_t kind;
        std::string answer;  // after reading whatever the client sends first
        std::string error;
    };
    const Case cases[] = {
        {"socks4 rejected", kProxySocks4, Bytes({0, 91, 0, 0, 0, 0, 0, 0}), "Bad proxy reply"},
        {"socks5 no method", kProxySocks5, Bytes({5, 255}), "Bad proxy reply"},
        {"socks5 wrong version", kProxySocks5,
         Bytes({5, 0}) + Bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "Bad proxy reply 2"},
        {"socks5 refused", kProxySocks5, Bytes({5, 0}) + Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}),
         "Proxy connect error 5"},
        {"connect gateway time-out", kProxyHttpConnect, "HTTP/1.1 504 Gateway Timeout\r\n\r\n",
         "Proxy connect error 504"},
        {"connect needs a password", kProxyHttpConnect,
         "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "Bad proxy reply 2"},
        {"connect not http", kProxyHttpConnect, "SSH-2.0-x\r\n\r\n", "Bad proxy reply"},
        {"connect endless line", kProxyHttpConnect, "HTTP/1.1 200 " + std::string(9000, 'x'),
         "Bad proxy reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer proxy([&](int fd, int) {
            // The answer is written without reading first; the client's first bytes stay unread in
            // the socket.
            ScriptServer::Write(fd, c.answer);
            // Holding the connection open until the client closes it means the error under test
            // comes from the answer's bytes rather than from the connection ending.
            ScriptServer::WaitForClose(fd);
        });
        UseProxy(c.kind, proxy.port());
        const Outcome outcome = Get("http://127.0.0.1:4321/s");
        // A refusal must still call the completion exactly once.
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, c.error);
    }

    // The server is built and destroyed inside the block only to learn a port; once it is gone
    // nothing listens there, so connecting is refused.
    uint16_t closed_port = 0;
    {
        ScriptServer closed([](int, int) {});
        closed_port = closed.port();
    }
    // Both a tunnelling kind and the plain HTTP kind must report the refused connection with the
    // same prefix and error text.
    for (uint8_t kind : {kProxySocks5, kProxyHttp}) {
        UseProxy(kind, closed_port);
        EXPECT_EQ(Get("http://127.0.0.1:4321/s").error,
                  "Proxy error: " + ErrorText(kErrConnectionRefused));
    }
}

}  // namespace
}  // namespace kv::test
