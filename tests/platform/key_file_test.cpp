/*
 * Tests the key-file helpers. KeyFileGet reads a key's value from a named group, and KeyFileSet
 * rewrites the text so that the key holds a value and leaves every other line as it was. Each Set
 * case also feeds its result back into Get and into a second identical Set, so every case checks
 * reading back and repeating as well as the exact text.
 */
#include "platform/key_file.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

constexpr char kGroup[] = "Default Applications";
constexpr char kKey[] = "application/x-bittorrent";

// A key is found only under a header of its own group, and repeated headers of one group are read
// as one group. A commented line is not an entry, and a CR before LF is not part of the value. The
// last occurrence wins, so the value comes from under the second Default Applications header. That
// line has no line ending and is returned whole.
TEST(KeyFileTest, GetFindsTheKeyOnlyInItsGroupAndTakesTheLastOccurrence) {
    const std::string text =
        "# application/x-bittorrent=comment.desktop\n"
        "[Added Associations]\n"
        "application/x-bittorrent=added.desktop;\n"
        "[Default Applications]\r\n"
        "text/plain=editor.desktop\r\n"
        "application/x-bittorrent  =  first.desktop;\r\n"
        "[Other]\n"
        "[Default Applications]\n"
        "application/x-bittorrent=second.desktop;other.desktop;";
    EXPECT_EQ(KeyFileGet(text, kGroup, kKey), "second.desktop;other.desktop;");
    EXPECT_EQ(KeyFileGet(text, kGroup, "text/plain"), "editor.desktop");
    EXPECT_EQ(KeyFileGet(text, "Added Associations", kKey), "added.desktop;");
    // A group that lacks the key and an empty text both give nullopt, not an empty string.
    EXPECT_EQ(KeyFileGet(text, "Other", kKey), std::nullopt);
    EXPECT_EQ(KeyFileGet("", kGroup, kKey), std::nullopt);
}

TEST(KeyFileTest, SetChangesOnlyTheEntryAndKeepsEveryOtherLine) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"empty file gets the group", "", "[Default Applications]\nk=v\n"},
        {"missing group is appended after a blank line",
         "# mine\n[Added Associations]\ntext/plain=a.desktop;",
         "# mine\n[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\nk=v\n"},
        {"entry goes after the group's last entry, before blank lines and the next group",
         "[Default Applications]\n# note\ntext/plain=a.desktop\n\n[Added Associations]\nx=y\n",
         "[Default Applications]\n# note\ntext/plain=a.desktop\nk=v\n\n[Added "
         "Associations]\nx=y\n"},
        {"header alone", "[Default Applications]\n[X]\n", "[Default Applications]\nk=v\n[X]\n"},
        {"unended last line", "[Default Applications]\na=b", "[Default Applications]\na=b\nk=v\n"},
        {"existing entries are replaced in place, line ends kept",
         "[Default Applications]\r\nk = old;\r\na=b\r\n[Default Applications]\nk=again\n",
         "[Default Applications]\r\nk=v\r\na=b\r\n[Default Applications]\nk=v\n"},
        {"same key in another group stays", "[Other]\nk=keep\n[Default Applications]\nk=old\n",
         "[Other]\nk=keep\n[Default Applications]\nk=v\n"},
        {"new line follows a CR LF file's style", "[Default Applications]\r\na=b\r\n",
         "[Default Applications]\r\na=b\r\nk=v\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second Set must return its input unchanged. That holds only if the first Set wrote
        // exactly "k=v" with the file's own line ending, as the CR LF cases require.
        const std::string after = KeyFileSet(c.before, kGroup, "k", "v");
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(KeyFileGet(after, kGroup, "k"), "v");
        EXPECT_EQ(KeyFileSet(after, kGroup, "k", "v"), after);  // setting again changes nothing
    }
}

}  // namespace
}  // namespace kv
