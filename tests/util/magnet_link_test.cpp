/*
 * Checks ParseMagnetLink, which turns a magnet URI into an info hash, a name, trackers and IPv4
 * peers, or returns nothing with a reason. It also checks FormatMagnetLink, whose output must
 * parse back to the same parts. The cases cover hex and base32 hashes, decoding, repeats, skipped
 * entries, and the length and count limits.
 */
#include "util/magnet_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// The same 20-byte hash written in hex and in base32. Every valid case must yield it.
constexpr const char* kHex = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
constexpr const char* kBase32 = "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK";

// Builds the expected hash by reading kHex two digits at a time.
InfoHash Hash() {
    InfoHash h{};
    const std::string hex = kHex;
    for (size_t i = 0; i < 20; ++i)
        h[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return h;
}

// The fields after valid have defaults, so most cases give only name, URI and validity, and expect
// an empty name, no trackers and no peers.
struct Case {
    const char* name;
    std::string uri;
    bool valid;
    std::string dn = "";
    std::vector<std::string> trackers = {};
    std::vector<MagnetPeer> peers = {};
};

TEST(MagnetLinkTest, ParsesTheLinksPeopleShareAndSkipsWhatCannotBeUsed) {
    const std::string xt = std::string("xt=urn:btih:") + kHex;
    // "tr" and numbered "tr.N" keys both add trackers, and a repeat is kept once. A peer needs an
    // IPv4 address and a port from 1 to 65535, and hosts, bracketed addresses, multicast and
    // repeats are dropped. The first btih hash is used, and a later one is ignored. A URI longer
    // than kMaxMagnetLength fails.
    const Case cases[] = {
        {"hex hash alone", "magnet:?" + xt, true},
        {"upper-case hex and scheme",
         "MAGNET:?xt=urn:btih:C12FE1C06BBA254A9DC9F519B335AA7C1367A88A", true},
        {"base32 hash", std::string("magnet:?xt=urn:btih:") + kBase32, true},
        {"lower-case base32", "magnet:?xt=urn:btih:yex6dqdlxisuvhoj6um3gnnkpqjwpkek", true},
        {"name decoded, plus is a space", "magnet:?dn=My+Show%20%C3%A9&" + xt, true,
         "My Show \xC3\xA9"},
        {"control characters in the name", "magnet:?" + xt + "&dn=a%0Ab%1B", true, "a_b_"},
        {"several trackers, decoded, kept once",
         "magnet:?" + xt + "&tr=http%3A%2F%2Fa.example%3A6969%2Fannounce&tr=udp://b.example:80" +
             "&tr.1=http%3A%2F%2Fa.example%3A6969%2Fannounce",
         true,
         "",
         {"http://a.example:6969/announce", "udp://b.example:80"}},
        {"a tracker UrlProblem refuses is skipped",
         "magnet:?" + xt + "&tr=http%3A%2F%2Fa.example%3A99999%2F&tr=http://x%0D%0AHost:y/", true},
        {"peers: IPv4 with a port; the rest skipped",
         "magnet:?" + xt + "&x.pe=10.0.0.1:6881&x.pe=10.0.0.2%3A51413&x.pe=host.example:1" +
             "&x.pe=10.0.0.3:0&x.pe=10.0.0.4:65536&x.pe=[::1]:5&x.pe=224.0.0.1:5&x.pe=10.0.0.1:"
             "6881",
         true,
         "",
         {},
         {{0x0A000001, 6881}, {0x0A000002, 51413}}},
        {"other xt kinds before ours are skipped",
         "magnet:?xt=urn:btmh:1220abcd&" + xt + "&xt=urn:btih:" + std::string(40, '0'), true},
        {"unknown and valueless parameters ignored", "magnet:?ws=http://w/&so=1&" + xt + "&&kt",
         true},
        {"no info hash", "magnet:?dn=x&tr=http://a/", false},
        {"hash of 39 hex digits", "magnet:?xt=urn:btih:" + std::string(kHex).substr(1), false},
        {"hash with a non-hex digit", "magnet:?xt=urn:btih:g" + std::string(kHex).substr(1), false},
        {"base32 with a 1", "magnet:?xt=urn:btih:1" + std::string(kBase32).substr(1), false},
        {"not a magnet link", std::string("http://example/?") + xt, false},
        {"no query", "magnet:" + xt, false},
        {"too long", "magnet:?" + xt + "&dn=" + std::string(kMaxMagnetLength, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const std::optional<MagnetLink> link = ParseMagnetLink(c.uri, &why);
        ASSERT_EQ(link.has_value(), c.valid) << why;
        if (!link) {
            // Every refusal must give a non-empty reason.
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(link->info_hash, Hash());
        EXPECT_EQ(link->name, c.dn);
        EXPECT_EQ(link->trackers, c.trackers);
        EXPECT_EQ(link->peers, c.peers);
    }
}

TEST(MagnetLinkTest, BoundsTrackersPeersAndTheName) {
    // 2000 name characters and 100 trackers and 100 peers go past the limits. The parse still
    // succeeds and keeps just the maximum of each.
    std::string uri = std::string("magnet:?xt=urn:btih:") + kHex + "&dn=" + std::string(2000, 'n');
    for (int i = 0; i < 100; ++i) {
        uri += "&tr=http://t" + std::to_string(i) + ".example/";
        uri += "&x.pe=10.0.1." + std::to_string(i + 1) + ":1";
    }
    const std::optional<MagnetLink> link = ParseMagnetLink(uri);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->name.size(), kMaxMagnetNameLength);
    EXPECT_EQ(link->trackers.size(), kMaxMagnetTrackers);
    EXPECT_EQ(link->peers.size(), kMaxMagnetPeers);
}

TEST(MagnetLinkTest, FormattedLinksParseBackToTheSameParts) {
    MagnetLink link;
    link.info_hash = Hash();
    link.name = "a b&c=d%";
    // The name and tracker contain '&', '=', '%' and a space, so they must be escaped for the
    // round trip to give them back unchanged.
    link.trackers = {"http://t.example:80/announce?x=1&y=2"};
    link.peers = {{0x7F000001, 6881}};
    const std::optional<MagnetLink> again = ParseMagnetLink(FormatMagnetLink(link));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->info_hash, link.info_hash);
    EXPECT_EQ(again->name, link.name);
    EXPECT_EQ(again->trackers, link.trackers);
    EXPECT_EQ(again->peers, link.peers);
    // The scheme counts only at the start of the text, and its case is ignored.
    EXPECT_TRUE(IsMagnetLink("Magnet:?xt"));
    EXPECT_FALSE(IsMagnetLink("/home/magnet:?x"));
}

}  // namespace
}  // namespace kv
