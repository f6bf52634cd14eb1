/*
 * Checks the file-name cleaning that keeps a name to one entry of its folder. Separators, control
 * bytes and NUL become '_'. Names are cut to kMaxFileNameBytes, keeping a short extension and
 * whole UTF-8 characters. SafeFileName also replaces "", "." and "..", and NumberedFileName puts a
 * number before the extension while staying within the limit.
 */
#include "util/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

using namespace std::string_literals;

TEST(FileNameTest, SafeNamesAreAlwaysOneEntryOfTheirFolder) {
    struct Case {
        std::string in;
        std::string bytes;  // CleanFileNameBytes
        std::string safe;   // SafeFileName
    } const cases[] = {
        {"", "", "_"},
        {".", ".", "_"},
        {"..", "..", "_"},
        {"...", "...", "..."},
        {" .. ", " .. ", " .. "},  // an ordinary name; the caller trims, then cleans again
        {"../..", ".._..", ".._.."},
        {"/etc/passwd", "_etc_passwd", "_etc_passwd"},
        {"a\\b:c", "a_b_c", "a_b_c"},
        {"a\0b"s, "a_b", "a_b"},
        {"tab\there\n", "tab_here_", "tab_here_"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CleanFileNameBytes(c.in), c.bytes);
        EXPECT_EQ(SafeFileName(c.in), c.safe);
        // IsDotName is true only for the names SafeFileName had to replace: "", "." and "..", but
        // not "...".
        EXPECT_EQ(IsDotName(c.bytes), c.safe != c.bytes);
    }
}

TEST(FileNameTest, LongNamesAreShortenedKeepingTheExtensionAndWholeCharacters) {
    const std::string long_stem(300, 'x');
    const std::string with_ext = CleanFileNameBytes(long_stem + ".mkv");
    // 251 x's plus ".mkv" is 255 bytes, the limit.
    EXPECT_EQ(with_ext, std::string(251, 'x') + ".mkv");
    EXPECT_EQ(SafeFileName(long_stem + ".mkv"), with_ext);  // the same every time

    // Without an extension (or one too long to be one) the name is simply cut.
    EXPECT_EQ(CleanFileNameBytes(long_stem), std::string(255, 'x'));
    EXPECT_EQ(CleanFileNameBytes("a." + long_stem).size(), 255u);
    EXPECT_EQ(CleanFileNameBytes("." + long_stem), "." + std::string(254, 'x'));

    // A two-byte character straddling the limit goes whole.
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "\xc3\xa9";
    const std::string cut = CleanFileNameBytes(accents);
    // Each é is two bytes, so 254 bytes hold 127 of them, and a 255th byte would split the 128th.
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_EQ(cut, accents.substr(0, 254));

    EXPECT_EQ(CleanFileNameBytes(std::string(255, 'y')), std::string(255, 'y'));
}

TEST(FileNameTest, NumberedNamesGoBeforeTheExtensionAndStillFit) {
    EXPECT_EQ(NumberedFileName("dup.bin", 1), "dup.1.bin");
    EXPECT_EQ(NumberedFileName("archive.tar.gz", 2), "archive.tar.2.gz");
    EXPECT_EQ(NumberedFileName("README", 3), "README.3");
    EXPECT_EQ(NumberedFileName(".bashrc", 1), ".bashrc.1");
    const std::string full = std::string(251, 'z') + ".bin";
    const std::string numbered = NumberedFileName(full, 12);
    // 248 + ".12" + ".bin" = 255 bytes: the stem gives up three bytes to make room for the number.
    EXPECT_EQ(numbered, std::string(248, 'z') + ".12.bin");
    EXPECT_EQ(numbered.size(), kMaxFileNameBytes);
}

}  // namespace
}  // namespace kv
