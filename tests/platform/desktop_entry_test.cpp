/*
 * Tests that DesktopExecQuote and DesktopExecSplit undo each other for any path, and that
 * DesktopEntryText builds launcher and autostart entries whose Exec value splits back into the
 * executable path. The first test pins the exact quoted text. The round trip only compares the
 * split result, so the quoted spelling may change as long as the pair still agrees.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

#include "platform/key_file.h"

namespace kv {
namespace {

using Arguments = std::vector<std::string>;

TEST(DesktopEntryTest, ExecQuotingEscapesBothLayers) {
    struct Case {
        std::string path;
        std::string stored;  // as it stands in the file
    };
    // Each expected value shows both layers at work. Inside the quotes, '$', '"' and '`' gain one
    // backslash. A backslash in the path becomes four in the file, and '%' doubles. A newline or
    // tab becomes the two-character escape.
    const Case cases[] = {
        {"/usr/bin/kavolin", R"("/usr/bin/kavolin")"},
        {"/opt/My Apps/kavolin", R"("/opt/My Apps/kavolin")"},
        // '$' and '"' take a backslash inside the quotes, and that backslash is itself
        // escaped by the string rules: two backslashes in the file.
        {R"(/a"b/$HOME/`id`/kavolin)", R"("/a\\"b/\\$HOME/\\`id\\`/kavolin")"},
        {R"(/back\slash)", R"("/back\\\\slash")"},
        {"/100%/kavolin %f", R"("/100%%/kavolin %%f")"},
        {"/line\nbreak\t", R"("/line\nbreak\t")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DesktopExecQuote(c.path), c.stored);
    }
}

TEST(DesktopEntryTest, AnyPathRoundTripsAsOneArgument) {
    const std::string paths[] = {
        "/usr/bin/kavolin",
        "/home/u/My Programs/Kavolin 1.1/kavolin",
        R"(/tmp/"quoted" name/kavolin)",
        R"(/tmp/$(touch x); `rm -rf ~` $HOME/kavolin)",
        R"(/tmp/back\slash\"/kavolin)",
        "/tmp/%f %U %%/kavolin",
        "/tmp/new\nline\rand\ttab/kavolin",
        "/tmp/trailing\\",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Appending a field code checks that the quoted path ends its own argument, so "%f" comes
        // back as a separate second argument.
        const std::string stored = DesktopExecQuote(path) + " %f";
        // A raw newline would end the key-file line and cut the Exec value short.
        EXPECT_EQ(stored.find('\n'), std::string::npos);
        EXPECT_EQ(DesktopExecSplit(stored), (Arguments{path, "%f"}));
    }
}

TEST(DesktopEntryTest, SplitReadsExecLinesWrittenByOthers) {
    EXPECT_EQ(DesktopExecSplit("kavolin %U"), (Arguments{"kavolin", "%U"}));
    EXPECT_EQ(DesktopExecSplit("  env  A=1\t\"/x y/p\" "), (Arguments{"env", "A=1", "/x y/p"}));
    EXPECT_EQ(DesktopExecSplit(R"(/x\sy)"), (Arguments{"/x", "y"}));  // "\s" is a space
    EXPECT_EQ(DesktopExecSplit(R"("")"), (Arguments{""}));
    EXPECT_EQ(DesktopExecSplit(""), Arguments{});
    // An unclosed quote makes the whole line unreadable, so the result is nullopt rather than a
    // partial list.
    EXPECT_EQ(DesktopExecSplit(R"("/open quote %f)"), std::nullopt);
}

TEST(DesktopEntryTest, LauncherOpensFilesAndAutostartEntryStartsPlain) {
    const std::string exe = "/opt/Kavolin \"beta\"/kavolin";
    const std::string launcher = DesktopEntryText(DesktopEntryKind::kLauncher, exe);
    EXPECT_EQ(KeyFileGet(launcher, "Desktop Entry", "Type"), "Application");
    EXPECT_EQ(KeyFileGet(launcher, "Desktop Entry", "Name"), "Kavolin");
    EXPECT_EQ(KeyFileGet(launcher, "Desktop Entry", "MimeType"),
              "application/x-bittorrent;x-scheme-handler/magnet;");
    // The launcher's Exec ends in %u, while the autostart entry below passes no field code at all.
    EXPECT_EQ(DesktopExecSplit(*KeyFileGet(launcher, "Desktop Entry", "Exec")),
              (Arguments{exe, "%u"}));

    const std::string autostart = DesktopEntryText(DesktopEntryKind::kAutostart, exe);
    EXPECT_EQ(KeyFileGet(autostart, "Desktop Entry", "Type"), "Application");
    // Only the launcher carries a MimeType key.
    EXPECT_EQ(KeyFileGet(autostart, "Desktop Entry", "MimeType"), std::nullopt);
    EXPECT_EQ(DesktopExecSplit(*KeyFileGet(autostart, "Desktop Entry", "Exec")), Arguments{exe});
}

}  // namespace
}  // namespace kv
