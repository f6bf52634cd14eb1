#include "util/peer_client_name.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kv {
namespace {

// The first bytes of a peer id; the rest is filled with `fill`.
std::array<uint8_t, 20> Id(std::string_view head, char fill = 'x') {
    std::array<uint8_t, 20> id;
    id.fill(static_cast<uint8_t>(fill));
    for (size_t i = 0; i < head.size() && i < id.size(); ++i)
        id[i] = static_cast<uint8_t>(head[i]);
    return id;
}

struct NameCase {
    std::array<uint8_t, 20> id;
    std::string name;
};

TEST(PeerClientNameTest, NamesPeersByTheConventionsOfTheirIds) {
    const NameCase cases[] = {
        // Two-letter codes, known and unknown, and today's common clients.
        {Id("-AZ2304-"), "Azureus/2304"},
        {Id("-KV1171-"), "Kavolin/1171"},
        {Id("-MT1234-"), "MoonlightTorrent/1234"},
        {Id("-QQ1000-"), "Unknown QQ/1000"},
        // Today's clients, each with its version rule.
        {Id("-LT2080-"), "libtorrent/2.0.8"},
        {Id("-LT12J3-"), "libtorrent/1.2.19.3"},
        {Id("-lt0D80-"), "rTorrent/0.13.8"},
        {Id("-qB4650-"), "qBittorrent/4.6.5"},
        {Id("-DE13F0-"), "Deluge/1.3.15"},
        {Id("-UT355S-"), "uTorrent/3.5.5"},
        {Id("-BC0202-"), "BitComet/2.02"},
        {Id("-TR4050-"), "Transmission/4.0.5"},
        {Id("-TR400B-"), "Transmission/4.0.0 (Beta)"},
        {Id("-TR3000-"), "Transmission/3.00"},
        {Id("-TR111Z-"), "Transmission/1.11+"},
        {Id("-TR0072-"), "Transmission/0.72"},
        {Id("-TR0006-"), "Transmission/0.6"},
        {Id("A2-1-36-0-"), "aria2/1.36.0"},
        {Id("A2-10-1-22-"), "aria2/10.1.22"},
        // A version that breaks its client's rule is shown as it stands.
        {Id("-qB4.6x-"), "qBittorrent/4.6x"},
        {Id("-TRabcd-"), "Transmission/abcd"},
        {Id("A2-1-x-0-"), "aria2"},
        {Id("A2-1234-0-0-"), "aria2"},
        // The two-letter form is tried first.
        {Id("-ABC----"), "Unknown AB/C---"},
        // One-letter codes.
        {Id("T03I----"), "BitTornado/03I"},
        {Id("A310----"), "ABC/310"},
        {Id("X123----"), "Unknown X/123"},
        // Version bytes as numbers, the Mainline and Burst! forms, G3.
        {Id(std::string_view("exbc\x00\x3B", 6)), "BitComet/0059"},
        {Id(std::string_view("exbc\xC8\x07", 6)), "BitComet/20007"},
        {Id("M3-4-2--"), "Mainline 3.4.2"},
        {Id("Mbrst0-9-9"), "Burst! 0.9.9"},
        {Id("G3-anything"), "G3 Torrent"},
        // Anything else is shown as it is, up to a zero byte.
        {Id("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNOPQRST"},
        {Id(std::string_view("OP1011\0zz", 9)), "OP1011"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(PeerClientName(c.id), c.name);
    }
}

TEST(PeerClientNameTest, OnlyPrintableTextReachesTheDisplay) {
    EXPECT_EQ(PeerClientName(Id("-AZ\r\n\t1-")), "Azureus/\\x0D\\x0A\\x091");
    EXPECT_EQ(PeerClientName(Id("\x1B[31m", '\x7F')),
              "\\x1B[31m\\x7F\\x7F\\x7F\\x7F\\x7F\\x7F\\x7F\\x7F\\x7F\\x7F\\x7F"
              "\\x7F\\x7F\\x7F\\x7F");
    // aria2's random bytes after its prefix, and bytes above 0x7F anywhere, are escaped; a
    // backslash is too, so that nothing shown can pass for an escape.
    EXPECT_EQ(PeerClientName(Id("A2-1-36-0-\xC3\x28", '\xFF')), "aria2/1.36.0");
    EXPECT_EQ(PeerClientName(Id("-QQ\xE2\x80\xAE"
                                "1-")),
              "Unknown QQ/\\xE2\\x80\\xAE1");
    EXPECT_EQ(PeerClientName(Id("\\Zx", '\x80')).substr(0, 14), "\\x5CZx\\x80\\x80");
    std::array<uint8_t, 20> hostile;
    hostile.fill(0x9B);
    EXPECT_EQ(PeerClientName(hostile).size(), 80u);
    // A zero byte inside a version ends the text, as anywhere else.
    EXPECT_EQ(PeerClientName(Id(std::string_view("-AZ2\x00"
                                                 "04-",
                                                 8))),
              "Azureus/2");
}

}  // namespace
}  // namespace kv
