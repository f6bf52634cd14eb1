// The sanitizer for everything printed from outside: every control a terminal acts on, in
// any encoding, becomes '?', and text without them is left as it is.
#include "util/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kv {
namespace {

TEST(TerminalTextTest, Table) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string safe;
    } cases[] = {
        {"plain name.iso", "plain name.iso"},
        {"caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80"},
        {"\x1b]0;X\x07\x1b[2J junk.torrent", "?]0;X??[2J junk.torrent"},
        {"a\tb\nc\rd", "a?b?c?d"},
        {"nul\0x"s, "nul?x"},
        {"del\x7f", "del?"},
        {"c1 \xc2\x9b"
         "2J",
         "c1 ?2J"},               // CSI as a UTF-8 C1 control
        {"c1 \xc2\x85", "c1 ?"},  // NEL
        {"raw \x9b"
         "2J",
         "raw ?2J"},  // CSI as a lone byte: not UTF-8
        {"\xe2\x80\xae"
         "exe.txt",
         "?exe.txt"},  // U+202E right-to-left override
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "????"},  // U+202A-202D
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},  // U+2066-2069
        {"\xe2\x80\x8e\xe2\x80\x8f", "??"},                            // U+200E, U+200F
        {"\xd8\x9c", "?"},                                             // U+061C
        {"\xe2\x80\xa8\xe2\x80\xa9", "??"},  // line and paragraph separators
        {"\xe2\x80\x8b", "\xe2\x80\x8b"},    // a zero-width space only takes no column
        {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x80", "?? ??? ???? ??"},  // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalSafe(c.text), c.safe) << c.text;
        EXPECT_EQ(TerminalSafe(c.safe), c.safe) << "safe text changes again: " << c.safe;
    }
    EXPECT_EQ(TerminalSafeLines("line one\n\x1b[2Jtwo\n"), "line one\n?[2Jtwo\n");
}

TEST(TerminalTextTest, PrintLineWritesTheSafeText) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string long_name(2000, 'n');
    PrintLine(file, "kavolin-cli: %s: %s", "\x1b[2J\xe2\x80\xae", long_name.c_str());
    std::rewind(file);
    std::string out(4096, '\0');
    out.resize(std::fread(out.data(), 1, out.size(), file));
    std::fclose(file);
    EXPECT_EQ(out, "kavolin-cli: ?[2J?: " + long_name + "\n");
}

}  // namespace
}  // namespace kv
