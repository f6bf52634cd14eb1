// The one check of URLs from outside: bytes that would break a request line, and ports that
// a 16-bit field would wrap.
#include "util/url_check.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(UrlCheckTest, Table) {
    using namespace std::string_literals;
    const struct {
        std::string url;
        bool usable;
    } cases[] = {
        {"http://tracker.example/announce", true},
        {"http://127.0.0.1:6969/announce?passkey=ab%0D%0A", true},  // escaped bytes stay text
        {"http://user:pass@host:80/x", true},
        {"udp://tracker.example:1337", true},
        {"http://h\xc3\xa9.example/caf\xc3\xa9", true},  // UTF-8 is not a control byte
        {"", true},                                      // nothing to smuggle
        {"http://t/announce\r\nX-Injected: yes\r\n\r\nGET /second", false},
        {"http://t/announce\nX: y", false},
        {"http://t/announce\rX: y", false},
        {"http://t/a b", false},
        {"http://t/a\tb", false},
        {"http://t/a\x1b[2J", false},
        {"http://t/a\x7f", false},
        {"http://t/a\0b"s, false},
        {"http://t:0/announce", false},
        {"http://t:1/announce", true},
        {"http://t:65535/announce", true},
        {"http://t:65536/announce", false},
        {"http://t:99999/announce", false},
        {"http://t:0000080/announce", false},  // more digits than a port has
        {"http://t:/announce", false},
        {"http://t:80x/announce", false},
        {"http://t:-1/announce", false},
        {"http://t?q=1:99999/announce", false},  // the client reads this port too
        {"http://:80/announce", false},
        {"http:///announce", false},
        {"http://a@b@c/announce", false},
        {"http://[::1]:8080/announce", false},  // IPv4 only: the port follows the first ':'
        {"http://u@[::1]:3905/", false},
    };
    for (const auto& c : cases) {
        const char* problem = UrlProblem(c.url);
        EXPECT_EQ(problem == nullptr, c.usable) << c.url << ": " << (problem ? problem : "ok");
        EXPECT_EQ(UrlUsable(c.url), c.usable) << c.url;
    }
}

}  // namespace
}  // namespace kv
