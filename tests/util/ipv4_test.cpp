/*
 * Checks the IPv4 helpers on 32-bit addresses held as numbers, with the first octet in the top
 * byte. It covers the unicast test, parsing dotted text to a value or kInvalidIPv4, and formatting
 * into a std::string, a caller's buffer or a per-thread buffer.
 */
#include "util/ipv4.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kv {
namespace {

TEST(IPv4Test, UnicastOnly) {
    const struct {
        uint32_t address;
        bool unicast;
    } cases[] = {
        {0x7F000001, true},   // 127.0.0.1
        {0x0A000001, true},   // 10.0.0.1
        {0x01000000, true},   // 1.0.0.0
        {0xDFFFFFFF, true},   // 223.255.255.255
        {0x00000000, false},  // 0.0.0.0
        {0x00FFFFFF, false},  // 0.255.255.255
        {0xE0000001, false},  // 224.0.0.1, multicast
        {0xEFFFFFFA, false},  // 239.255.255.250, SSDP
        {0xF0000001, false},  // 240.0.0.1, reserved
        {0xFFFFFFFF, false},  // broadcast
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUnicastIPv4(c.address), c.unicast) << FormatIPv4(c.address);
}

TEST(IPv4Test, Parse) {
    struct Case {
        const char* text;
        uint32_t want;
    };
    const Case cases[] = {
        {"10.0.0.1", 0x0A000001},
        {"1.2.3.4", 0x01020304},
        {"0.0.0.0", 0},
        {" 1.\t2. 3.+4", 0x01020304},  // blanks and a sign, as strtoul reads them
        {"1..3.4", 0x01000304},        // an empty part is 0
        {"256.0.0.1", kInvalidIPv4},
        {"1.2.3", kInvalidIPv4},
        {"1.2.3.4.5", kInvalidIPv4},
        {"1.2.3.4 ", kInvalidIPv4},
        {"1.2.3.-1", kInvalidIPv4},
        {"1.2.3.99999999999999999999", kInvalidIPv4},
        {"example.org", kInvalidIPv4},
        {"", kInvalidIPv4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseIPv4(c.text), c.want) << c.text;
    EXPECT_EQ(ParseIPv4(static_cast<const char*>(nullptr)), kInvalidIPv4);
}

TEST(IPv4Test, FormatRoundTripsAndTempIsPerThread) {
    EXPECT_EQ(FormatIPv4(0xFFFFFFFE), "255.255.255.254");
    EXPECT_EQ(ParseIPv4(FormatIPv4(0xC0A80001)), 0xC0A80001u);
    char small[8];
    // An 8-byte buffer holds seven characters and the NUL, so the text is cut to "192.168".
    EXPECT_STREQ(FormatIPv4(small, 0xC0A80001), "192.168");

    const char* mine = FormatIPv4Temp(0x7F000001);
    // Formatting on another thread must leave mine intact, which shows that each thread has its
    // own temporary buffer.
    std::thread([] { EXPECT_STREQ(FormatIPv4Temp(0x01020304), "1.2.3.4"); }).join();
    EXPECT_STREQ(mine, "127.0.0.1");
}

}  // namespace
}  // namespace kv
