// The pure parts of the client: URL parsing, the request head, the gzip wrapper and the
// response parser fed in pieces of every size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/gzip_body.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_url.h"
#include "http_test_support.h"

namespace kv::test {
namespace {

TEST(HttpUrlTest, SplitsCredentialsHostPortAndPath) {
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        const char* target;
        const char* credentials;  // "" = none
    };
    const Case cases[] = {
        {"http://user:pw@H:8080/a?b", "H", 8080, "/a?b", "dXNlcjpwdw=="},
        {"http://h", "h", 80, "/", ""},
        {"http://h:81", "h", 81, "/", ""},
        // An '@' after the path separator is part of the path.
        {"http://h/a@b:c", "h", 80, "/a@b:c", ""},
        {"http://h:65535/x", "h", 65535, "/x", ""},
        {"https://h/x", "h", 443, "/x", ""},
        {"https://h:8443", "h", 8443, "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpUrl url = ParseHttpUrl(c.url);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.target(), c.target);
        EXPECT_EQ(url.credentials.value_or(""), c.credentials);
        EXPECT_EQ(url.full, c.url);
        EXPECT_EQ(url.tls, std::string_view(c.url).starts_with("https://"));
    }
    // Nothing the client cannot put on the wire as it is: no wrapped port, no CR or LF that
    // would end the request line (a redirect's Location comes through here too).
    for (const char* bad :
         {"ftp://h/", "Http://h/", "Https://h/", "http:/h", " http://h/", "http://",
          "http://h:99999/x", "http://h:65536/x", "http://h:0/x",
          "http://h/a\r\nX-Injected: yes\r\n\r\nGET /second", "http://h/a b", "http://h\n/"}) {
        EXPECT_FALSE(ParseHttpUrl(bad).valid()) << bad;
    }
}

TEST(HttpRequestTest, HostHeaderNamesThePortOnlyWhenItIsNot80) {
    EXPECT_EQ(
        HttpRequestHead(ParseHttpUrl("http://h/x"), false),
        "GET /x HTTP/1.1\r\nHost: h\r\nUser-Agent: Kavolin/1171\r\nAccept-Encoding: gzip\r\n\r\n");
    // A long announce URL goes out whole.
    const std::string long_url = "http://h:8080/announce?pad=" + std::string(20000, 'p');
    const std::string head = HttpRequestHead(ParseHttpUrl(long_url), true);
    EXPECT_EQ(head.substr(0, 4 + long_url.size()), "GET " + long_url);
    EXPECT_NE(head.find("\r\nHost: h:8080\r\n"), std::string::npos);
    // https leaves out its own port, 443, and names 80.
    EXPECT_NE(HttpRequestHead(ParseHttpUrl("https://h/x"), false).find("\r\nHost: h\r\n"),
              std::string::npos);
    EXPECT_NE(HttpRequestHead(ParseHttpUrl("https://h:80/x"), false).find("\r\nHost: h:80\r\n"),
              std::string::npos);
}

std::vector<uint8_t> AsBytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(GzipBodyTest, WrapperFieldsAreSkippedAndDamageRefused) {
    const std::string text = "wrapped text";
    const std::string plain = Gzip(text);
    const std::string header = plain.substr(0, 10);
    const std::string data = plain.substr(10);  // DEFLATE data and trailer
    ASSERT_EQ(GzipInflate(AsBytes(plain)), AsBytes(text));

    // The same DEFLATE data behind every optional field: extra, name, comment, header CRC.
    std::string full = header;
    full[3] = 4 | 8 | 16 | 2;
    full += std::string(
                "\x03\x00xyz"
                "n\x00"
                "cc\x00"
                "\xAB\xCD",
                12) +
            data;
    EXPECT_EQ(GzipInflate(AsBytes(full)), AsBytes(text));

    // Cut inside a field, wrong magic, a size that lies, no DEFLATE data, too short.
    std::string unterminated_name = header + std::string(20, 'n');
    unterminated_name[3] = 8;
    std::string wrong_magic = plain;
    wrong_magic[1] = '\x8C';
    std::string lying_size = plain;
    lying_size[plain.size() - 4] ^= 1;
    const std::string no_data = header + plain.substr(plain.size() - 8);
    for (const std::string& bad :
         {unterminated_name, wrong_magic, lying_size, no_data, plain.substr(0, 17)}) {
        EXPECT_FALSE(GzipInflate(AsBytes(bad)));
    }
    const std::string at_bound(kGzipMaxInflated, 'a');
    EXPECT_TRUE(GzipInflate(AsBytes(Gzip(at_bound))));
    EXPECT_FALSE(GzipInflate(AsBytes(Gzip(at_bound + "a"))));
}

// Feeds the response in pieces of `piece` bytes, as the socket's buffers would, and returns
// the events seen with the body (memory or file) that came out.
struct Parsed {
    std::vector<HttpEvent> events;
    std::string body;
    std::string error;
    bool operator==(const Parsed&) const = default;
};

Parsed Parse(const std::string& response, bool to_file, size_t piece) {
    HttpResponseParser parser(to_file, kHttpMaxMemoryBody);
    Parsed out;
    size_t at = 0;
    for (;;) {
        const size_t n = std::min(piece, response.size() - at);
        const std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(response.data()) + at,
                                             n);
        const HttpStep step = parser.Step(input, at + n == response.size());
        at += step.consumed;
        if (step.event == HttpEvent::kNeedMore) {
            if (at == response.size()) break;
            continue;
        }
        out.events.push_back(step.event);
        if (step.event == HttpEvent::kFileData) out.body.append(step.data.begin(), step.data.end());
        if (step.event == HttpEvent::kBody)
            out.body.assign(parser.body().begin(), parser.body().end());
        if (step.event == HttpEvent::kError) out.error = parser.error();
        if (step.event == HttpEvent::kBody || step.event == HttpEvent::kFileDone ||
            step.event == HttpEvent::kError) {
            break;
        }
    }
    return out;
}

TEST(HttpResponseTest, PiecesOfAnySizeGiveTheSameResult) {
    const std::string responses[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 010\r\n\r\nabcdefghij",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
        "chunked\r\n\r\n3\r\nabc\r\n\r\n\r\n2\r\nde\r\n0\r\n\r\n",
        "HTTP/1.0 200 OK\r\n\r\nuntil the end",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: "
        "gzip\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX: " + std::string(kHttpMaxLine, 'x') + "\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX: " + std::string(kHttpMaxLine - 5, 'x') + "\r\n\r\n",
    };
    for (const std::string& response : responses) {
        SCOPED_TRACE(response.substr(0, 60));
        for (bool to_file : {false, true}) {
            const Parsed whole = Parse(response, to_file, response.size());
            ASSERT_FALSE(whole.events.empty());
            for (size_t piece : {1, 2, 3, 7, 100}) {
                Parsed split = Parse(response, to_file, piece);
                // File data comes in as many events as pieces; compare the bytes.
                std::erase(split.events, HttpEvent::kFileData);
                Parsed joined = whole;
                std::erase(joined.events, HttpEvent::kFileData);
                EXPECT_EQ(split, joined) << "piece " << piece << " file " << to_file;
            }
        }
    }
    // A line longer than the bound fails; one that fits (CR LF included) does not.
    EXPECT_EQ(Parse(responses[4], false, 5).error, kHttpInvalidReply);
    EXPECT_EQ(Parse(responses[5], false, 5).body, "");
    EXPECT_EQ(Parse(responses[5], false, 5).error, "");
    EXPECT_EQ(Parse(responses[0], true, 3).body, "abcdefgh");
}

// Servers that never stop: the parser must refuse each at its bound, having taken no more
// than that, whatever the pieces. Offered in 64 KiB pieces up to four times the bound.
TEST(HttpResponseTest, EndlessRepliesFailAtTheirBound) {
    struct Case {
        const char* name;
        std::string head;
        std::string repeat;  // sent again and again after the head
        bool to_file;
        uint64_t max_body;
        uint64_t bound;  // the most the parser may take before it fails
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string gzip = ok + "Content-Encoding: gzip\r\n\r\n";
    const Case cases[] = {
        {"body to the end", ok + "\r\n", "x", false, 100000, 100000 + ok.size() + 2},
        {"1-byte chunks", ok + "Transfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n", false, 100000,
         6 * 100000 + 100},
        {"header lines", ok, "X-Pad: yyyyyyyyyyyyyyyyyyyyyyyyyyyy\r\n", false, kHttpMaxMemoryBody,
         kHttpMaxHead + kHttpMaxLine},
        {"gzip to memory", gzip, "z", false, kHttpMaxMemoryBody, kGzipMaxCoded + gzip.size()},
        {"gzip to a file", gzip, "z", true, kHttpMaxFileBody, kGzipMaxCoded + gzip.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponseParser parser(c.to_file, c.max_body);
        std::string pending = c.head;
        size_t at = 0;
        uint64_t taken = 0;
        bool failed = false;
        while (!failed && taken < 4 * c.bound) {
            if (pending.size() - at < 32768) {
                pending.erase(0, at);
                at = 0;
                while (pending.size() < 65536)
                    pending += c.repeat;
            }
            const std::span<const uint8_t> input(
                reinterpret_cast<const uint8_t*>(pending.data()) + at, pending.size() - at);
            const HttpStep step = parser.Step(input, false);
            taken += step.consumed;
            at += step.consumed;
            failed = step.event == HttpEvent::kError;
        }
        EXPECT_TRUE(failed);
        EXPECT_STREQ(parser.error(), kHttpInvalidReply);
        EXPECT_LE(taken, c.bound);
    }
}

}  // namespace
}  // namespace kv::test
