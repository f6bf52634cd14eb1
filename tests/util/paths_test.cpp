/*
 * Checks the path helpers against expected results. PathJoin never doubles a separator.
 * PathFileName and PathExtension find the last component and its extension. PathStripSlashes and
 * PathParent trim a path in place, through both a char buffer and a std::string, and keep the
 * root.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(PathsTest, Join) {
    EXPECT_EQ(PathJoin("/home/u/Downloads", "a.iso"), "/home/u/Downloads/a.iso");
    EXPECT_EQ(PathJoin("/home/u/Downloads/", "a.iso"), "/home/u/Downloads/a.iso");
    EXPECT_EQ(PathJoin("/", "a.iso"), "/a.iso");
    EXPECT_EQ(PathJoin("/dir", ""), "/dir");
    EXPECT_EQ(PathJoin("", "name"), "name");
}

TEST(PathsTest, FileNameAndExtension) {
    const char* path = "/a.b/c.tar.gz";
    EXPECT_STREQ(PathFileName(path), "c.tar.gz");
    EXPECT_STREQ(PathExtension(path), "gz");
    // A path with no slash has no file name (null), yet PathExtension still finds "txt" in it.
    EXPECT_EQ(PathFileName("name.txt"), nullptr);
    EXPECT_STREQ(PathExtension("name.txt"), "txt");
    EXPECT_EQ(PathExtension("/a.b/c"), nullptr);  // the dot belongs to a directory
    // A trailing slash gives an empty file name, not null.
    EXPECT_STREQ(PathFileName("/dir/"), "");
}

TEST(PathsTest, StripSlashesAndParentKeepTheRoot) {
    struct Case {
        const char* in;
        const char* stripped;
        const char* parent;
    };
    // PathParent cuts at the last slash without stripping first, so "/a/b//" only loses its final
    // slash. "/file" keeps the root, and a name with no slash is left as it is.
    const Case cases[] = {
        {"//", "/", "/"},         {"/", "/", "/"},
        {"/file", "/file", "/"},  {"/a/b//", "/a/b", "/a/b/"},
        {"/a/b", "/a/b", "/a"},   {"rel/x", "rel/x", "rel"},
        {"name", "name", "name"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        // Each case runs through both overloads, and the char-buffer form must leave the same text
        // as the std::string form.
        PathStripSlashes(text.data());
        EXPECT_STREQ(text.c_str(), c.stripped) << c.in;
        std::string owned = c.in;
        PathStripSlashes(owned);
        EXPECT_EQ(owned, c.stripped) << c.in;

        text = c.in;
        PathParent(text.data());
        EXPECT_STREQ(text.c_str(), c.parent) << c.in;
        owned = c.in;
        PathParent(owned);
        EXPECT_EQ(owned, c.parent) << c.in;
    }
}

}  // namespace
}  // namespace kv
