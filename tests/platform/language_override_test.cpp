/*
 * Tests the override-text path. OverrideLines turns a text into unescaped, non-empty lines.
 * OverrideApply reads those lines as pairs of English text and translation and replaces matching
 * entries in active_. It writes its messages to a stream and returns counts and the refused entry
 * numbers in an OverrideOutcome. Before each Apply the fixture resets active_ to the built-in
 * table and opens a fresh temporary file. Printed rewinds that file to read back what was
 * reported.
 */
#include "platform/language_override.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kv {
namespace {

using namespace std::string_literals;

class LanguageOverrideTest : public ::testing::Test {
  protected:
    void Apply(const std::string& text) {
        // Starting from the built-in table each time means a test sees only its own replacements.
        active_ = BuiltinStringTable();
        out_ = std::tmpfile();
        outcome_ = OverrideApply(text, BuiltinStringTable(), active_, storage_, out_);
    }
    void TearDown() override {
        if (out_ != nullptr) std::fclose(out_);
    }
    std::string Printed() {
        std::rewind(out_);
        std::string text;
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, out_))
            text.append(buffer, n);
        return text;
    }
    // Entries may hold '\0' item separators, so the text is copied by its stored length rather
    // than as a C string.
    std::string Entry(int n) const { return std::string(active_.text[n], active_.length[n]); }

    StringTable active_;
    std::deque<std::string> storage_;
    FILE* out_ = nullptr;
    OverrideOutcome outcome_;
};

TEST_F(LanguageOverrideTest, LinesAreUnescapedAndSkipEmptyOnes) {
    EXPECT_EQ(OverrideLines("a\\nb\\r\\\\\\x\r\n\r\n\nc|d|*\n e *\rf**"),
              (std::vector<std::string>{"a\nb\r\\x", "c\0d\0"s, " e ", "f*"}));
}

TEST_F(LanguageOverrideTest, PairsReplaceEntries) {
    Apply(
        "Checked %:.1d%%\n?\n"
        "Mon|Tue|Wed|Thu|Fri|Sat|Sun|\r\nMo|Di|Mi|Do|Fr|Sa|So|\r\n"
        "\n"  // empty lines do not break the pairing
        " Other *\n Sonstiges *\n"
        "OK\nJa\nOK\nGut\n");
    // Five pairs are given but only four count as replaced. The "?" translation is not taken, so
    // entry 308 keeps its English text.
    EXPECT_EQ(Entry(308), "Checked %:.1d%%");
    EXPECT_EQ(Entry(354), "Mo\0Di\0Mi\0Do\0Fr\0Sa\0So\0"s);
    EXPECT_EQ(Entry(35), " Sonstiges ");
    // The same English text picks its next occurrence each time.
    EXPECT_EQ(Entry(39), "Ja");
    EXPECT_EQ(Entry(45), "Gut");
    // Only two "OK" pairs are given, so they reach entries 39 and 45. Entry 129, a later "OK",
    // keeps its English text.
    EXPECT_EQ(Entry(129), "OK");
    EXPECT_EQ(outcome_.replaced, 4);
    EXPECT_EQ(Printed(), "");
}

TEST_F(LanguageOverrideTest, UnknownEnglishLineIsReportedAndItsTranslationIgnored) {
    Apply("No such string|x\nNeu\nCancel\nAbbrechen\n");
    // An unknown English line is reported as "String not found <line>." with the line as it was
    // written, escapes included.
    EXPECT_EQ(Printed(), "String not found No such string|x.\n");
    EXPECT_EQ(outcome_.not_found, 1);
    EXPECT_EQ(Entry(40), "Abbrechen");  // the pairing carries on after the ignored one
}

TEST_F(LanguageOverrideTest, EscapedLineBreaksMatchMultiLineEntries) {
    Apply(
        "Do you really want to exit Kavolin?\nBeenden?\n"
        "Welcome to Kavolin!\\r\\n\\r\\nDo you want to create a shortcut to Kavolin on your "
        "desktop and on the start menu?\nWillkommen!\\r\\nVerknüpfung anlegen?\n");
    EXPECT_EQ(Entry(227), "Beenden?");
    // The escaped \r\n in the override text is matched against, and written as, a real CR LF.
    EXPECT_EQ(Entry(225), "Willkommen!\r\nVerknüpfung anlegen?");
}

// A replacement that asks for other arguments, or has other items, would make the UI read
// garbage or walk past a list: the English text stays.
TEST_F(LanguageOverrideTest, ReplacementWithOtherArgumentsOrItemsIsRefused) {
    Apply(
        "%d of %d connected (%d in swarm)\n%s verbunden\n"
        "Unable to load \"%s\". File is not a valid torrent file!\n%d ist kaputt\n"
        "Mon|Tue|Wed|Thu|Fri|Sat|Sun|\nMo|Di|\n"
        "Size\nGröße|x\n"
        "Failure: %s\nFehler: %s\n");
    // Three %d become one %s here, and the next pair changes %s to %d. Both are refused, as are
    // the two-item list for seven days and the item separator added to the plain "Size".
    EXPECT_EQ(Entry(188), "%d of %d connected (%d in swarm)");
    EXPECT_EQ(Entry(213), "Unable to load \"%s\". File is not a valid torrent file!");
    EXPECT_EQ(Entry(354), "Mon\0Tue\0Wed\0Thu\0Fri\0Sat\0Sun\0"s);
    EXPECT_EQ(Entry(149), "Size");
    // Refused entries are listed in the order their pairs appear.
    EXPECT_EQ(outcome_.refused, (std::vector<int>{188, 213, 354, 149}));
    EXPECT_EQ(Entry(4), "Fehler: %s");
}

}  // namespace
}  // namespace kv
