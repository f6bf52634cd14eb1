/*
 * Tests ShortcutCreate. For the start menu it writes a launcher desktop entry for the executable
 * into the applications folder under the XDG data home. For the desktop it writes one into the
 * desktop folder named in user-dirs.dirs, or into $HOME/Desktop. Expected contents come from
 * DesktopEntryText, so these tests check where the file lands and its mode rather than its
 * wording.
 */
#include "platform/shortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/desktop_entry.h"
#include "platform/file_association.h"
#include "platform/key_file.h"
#include "tests/platform/shell_tree.h"

namespace kv {
namespace {

using ShortcutTest = test::ShellTreeTest;

constexpr char kExe[] = "/opt/Kavolin/kavolin";

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(ShortcutTest, StartMenuGetsTheApplicationsLauncher) {
    ShortcutCreate(kShortcutStartMenu, Context(kExe));
    const std::string launcher = data_ + "/applications/kavolin.desktop";
    EXPECT_EQ(Read(launcher), DesktopEntryText(DesktopEntryKind::kLauncher, kExe));
    // Creating a menu entry must not register a file association or write mimeapps.list.
    EXPECT_FALSE(PathExists(config_ + "/mimeapps.list"));  // a menu entry takes no default
    EXPECT_FALSE(AssocIsSet(Context(kExe)));
}

TEST_F(ShortcutTest, DesktopLauncherGoesToTheUserDirsDesktopAndIsExecutable) {
    ASSERT_EQ(CreateDirectories(config_), kErrSuccess);
    ASSERT_TRUE(FileWriteAll(config_ + "/user-dirs.dirs",
                             std::string("XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n")));
    ShortcutCreate(kShortcutDesktop, Context(kExe));
    const std::string launcher = home_ + "/Arbeitsfläche/kavolin.desktop";
    EXPECT_EQ(Read(launcher), DesktopEntryText(DesktopEntryKind::kLauncher, kExe));
    EXPECT_EQ(ModeOf(launcher), 0755u);
    EXPECT_FALSE(PathExists(home_ + "/Desktop"));
}

TEST_F(ShortcutTest, DesktopFallsBackToHomeDesktop) {
    ShortcutCreate(kShortcutDesktop, Context(kExe));
    // With no user-dirs.dirs, the launcher goes into $HOME/Desktop, which is created, and it is
    // made executable.
    EXPECT_EQ(ModeOf(home_ + "/Desktop/kavolin.desktop"), 0755u);
}

TEST_F(ShortcutTest, OtherFoldersAndUnknownExecutableDoNothing) {
    // Folder 5 is none of the handled kinds, and an empty executable path writes nothing, not even
    // the base folders.
    ShortcutCreate(5, Context(kExe));
    ShortcutCreate(kShortcutDesktop, Context(""));
    ShortcutCreate(kShortcutStartMenu, Context(""));
    EXPECT_TRUE(ListDirectory(home_).empty());
    EXPECT_FALSE(PathExists(data_));
    EXPECT_FALSE(PathExists(config_));
}

}  // namespace
}  // namespace kv
