/*
 * Tests how the base directories are resolved from an XdgEnvironment of home, config home and data
 * home values, how a desktop entry is read from a user-dirs.dirs file under the config home, and
 * that ExecutablePath gives this test binary. Each table test runs its cases in a loop, and
 * SCOPED_TRACE names the failing input. The user-dir test writes one file per case into a
 * temporary home.
 */
#include "os/xdg_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "os/file.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

TEST(XdgDirsTest, BaseDirectoriesFollowTheVariablesOrFallBackToHome) {
    struct Case {
        XdgEnvironment env;
        std::string config_home;
        std::string data_home;
    };
    // The cases show the rules: trailing and doubled slashes are trimmed, a relative variable
    // falls back to home, and an empty or relative home with no usable variable gives an empty
    // string. A home of "/" gives "/.config", not "//.config".
    const Case cases[] = {
        {{"/home/u", "", ""}, "/home/u/.config", "/home/u/.local/share"},
        {{"/home/u/", "/cfg/", "/data//"}, "/cfg", "/data"},
        // Relative values are to be ignored, as if unset.
        {{"/home/u", "cfg", "data"}, "/home/u/.config", "/home/u/.local/share"},
        {{"", "/cfg", ""}, "/cfg", ""},
        {{"relative", "", ""}, "", ""},
        {{"/", "", ""}, "/.config", "/.local/share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.home + " | " + c.env.config_home + " | " + c.env.data_home);
        EXPECT_EQ(XdgConfigHome(c.env), c.config_home);
        EXPECT_EQ(XdgDataHome(c.env), c.data_home);
    }
}

TEST(XdgDirsTest, UserDirReadsTheLastValidLineOfUserDirsFile) {
    test::TempDir home;
    // Both variables are empty, so the config home falls back to home and the file is looked up at
    // home/.config/user-dirs.dirs.
    const XdgEnvironment env{home.path(), "", ""};
    const std::string file = home / ".config/user-dirs.dirs";
    ASSERT_EQ(CreateDirectories(home / ".config"), kErrSuccess);

    // Asked before the file is written, so a missing file gives nullopt and not an error.
    EXPECT_EQ(XdgUserDir(env, "DESKTOP"), std::nullopt);  // no file

    struct Case {
        std::string text;
        std::optional<std::string> desktop;
    };
    // Of two matching lines the last wins, and leading spaces are allowed. "$HOME" is replaced
    // only as a whole word. Backslash escapes are undone and text after the closing quote is
    // ignored. A relative, unquoted or unclosed value, or another key, gives nullopt.
    const Case cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         home / "Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", home.path()},
        {"XDG_DESKTOP_DIR=\"$HOME/a \\\"b\\\" \\$c\"  # comment\n", home / "a \"b\" $c"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOMEX/Desktop\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"relative/Desktop\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/open\n", std::nullopt},
        {"XDG_DESKTOP_DIR=$HOME/Desktop\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(FileWriteAll(file, c.text));
        EXPECT_EQ(XdgUserDir(env, "DESKTOP"), c.desktop);
    }
}

TEST(XdgDirsTest, ExecutablePathIsThisTestProgram) {
    const std::string path = ExecutablePath();
    ASSERT_FALSE(path.empty());
    // The path is absolute and ends with the test binary's name.
    EXPECT_EQ(path[0], '/');
    EXPECT_TRUE(path.ends_with("/os_test"));
}

}  // namespace
}  // namespace kv
