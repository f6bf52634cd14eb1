/*
 * Checks the byte-level helpers: in-place URL unescaping, Base64 encoding, big-endian reads and
 * writes at unaligned addresses, and bit-reversed copying. UrlUnescape has a char* form that
 * returns the new length and a std::string form, and each case runs both.
 */
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kv {
namespace {

TEST(EncodingTest, UrlUnescape) {
    struct Case {
        const char* in;
        std::string want;
    };
    // '+' becomes a space and %XX becomes one byte. A '%' without two hex digits after it is kept,
    // and scanning resumes at the next character, so in "%%41" the first '%' stays and %41 becomes
    // A.
    const Case cases[] = {
        {"a+b%41%3d%", "a bA=%"},
        {"%7E%7e", "~~"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},  // not hex: the '%' stays as it is
        {"%%41", "%A"},
        {"%00x", std::string("\0x", 2)},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        const size_t length = UrlUnescape(text.data());
        EXPECT_EQ(std::string(text.c_str(), length), c.want) << c.in;
        // The char* form also writes a NUL at the new end.
        EXPECT_EQ(text[length], '\0');

        std::string same = c.in;
        UrlUnescape(same);
        EXPECT_EQ(same, c.want);
    }
    char edge[] = "a+b%41%3d%";
    EXPECT_EQ(UrlUnescape(edge), 6u);
}

TEST(EncodingTest, Base64) {
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("a"), "YQ==");
    EXPECT_EQ(Base64Encode("ab"), "YWI=");
    EXPECT_EQ(Base64Encode("abc"), "YWJj");
    EXPECT_EQ(Base64Encode("user:pass"), "dXNlcjpwYXNz");
    EXPECT_EQ(Base64Encode("\xff\xfe\xfd\x00", 4), "//79AA==");
}

TEST(EncodingTest, BigEndianAtAnyAlignment) {
    unsigned char bytes[8] = {};
    WriteBE32(bytes + 1, 0x12345678);
    WriteBE16(bytes + 5, 0xABCD);
    const unsigned char want[8] = {0, 0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0};
    EXPECT_EQ(std::memcmp(bytes, want, 8), 0);
    EXPECT_EQ(ReadBE32(bytes + 1), 0x12345678u);
    EXPECT_EQ(ReadBE16(bytes + 5), 0xABCDu);
    // Reading at bytes + 4 spans the last byte of the 32-bit value and both bytes of the 16-bit
    // one.
    EXPECT_EQ(ReadBE32(bytes + 4), 0x78ABCD00u);
}

TEST(EncodingTest, ReverseBitsCopy) {
    const unsigned char in[4] = {0x01, 0x80, 0x12, 0xF0};
    unsigned char out[4];
    ReverseBitsCopy(out, in, 4);
    const unsigned char want[4] = {0x80, 0x01, 0x48, 0x0F};
    EXPECT_EQ(std::memcmp(out, want, 4), 0);

    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    ReverseBitsCopy(all, all, 256);  // in place
    ReverseBitsCopy(all, all, 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace kv
