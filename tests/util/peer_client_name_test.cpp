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
        {Id("-LT2080-"), "libtorrent/2080"},
        {Id("-QQ1000-"), "Unknown QQ/1000"},
        {Id("-qB4650-"), "Unknown qB/4650"},
        {Id("-TR4050-"), "Unknown TR/4050"},
        {Id("-UT355S-"), "Unknown UT/355S"},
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

TEST(PeerClientNameTest, ControlCharactersNeverReachTheDisplay) {
    EXPECT_EQ(PeerClientName(Id("-AZ\r\n\t1-")), "Azureus/???1");
    EXPECT_EQ(PeerClientName(Id("\x1B[31m", '\x7F')), "?[31m???????????????");
    // A zero byte inside a version ends the text, as anywhere else.
    EXPECT_EQ(PeerClientName(Id(std::string_view("-AZ2\x00"
                                                 "04-",
                                                 8))),
              "Azureus/2");
}

}  // namespace
}  // namespace kv
