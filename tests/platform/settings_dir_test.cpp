/*
 * Tests SettingsDirChoose. It uses the executable's directory when a settings.dat is there.
 * Otherwise it uses a private folder under the XDG config home, or under ~/.config, and it returns
 * an empty directory when neither is usable. first_run is true only on the call that creates that
 * folder. The ShellTreeTest fixture points HOME and the XDG variables at a temporary tree, and
 * Context returns the process's context with a made-up executable path.
 */
#include "platform/settings_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/platform/shell_tree.h"

namespace kv {
namespace {

using SettingsDirTest = test::ShellTreeTest;

// Keeps the permission and special bits (07777) and returns 0 when stat fails, so a missing path
// never equals 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(SettingsDirTest, SettingsFileBesideTheExecutableKeepsEverythingThere) {
    const std::string exe_dir = tree_ / "portable";
    ASSERT_EQ(CreateDirectories(exe_dir), kErrSuccess);
    ASSERT_TRUE(FileWriteAll(exe_dir + "/settings.dat", std::string("de")));

    const SettingsDirChoice choice = SettingsDirChoose(Context(exe_dir + "/kavolin"));
    // The chosen directory is returned with a trailing '/'.
    EXPECT_EQ(choice.dir, exe_dir + "/");
    EXPECT_FALSE(choice.first_run);
    EXPECT_FALSE(PathExists(config_));  // the per-user tree is never touched
}

TEST_F(SettingsDirTest, FirstRunCreatesThePrivateFolderOnce) {
    const ShellContext context = Context(tree_ / "bin/kavolin");  // no settings.dat there

    const SettingsDirChoice first = SettingsDirChoose(context);
    EXPECT_EQ(first.dir, config_ + "/Kavolin/");
    EXPECT_TRUE(first.first_run);
    EXPECT_TRUE(IsDirectory(config_ + "/Kavolin"));
    EXPECT_EQ(ModeOf(config_ + "/Kavolin"), 0700u);
    EXPECT_EQ(ModeOf(config_), 0700u);  // a base folder made on the way is private as well

    // The folder now exists, so the second call returns the same path without a first run.
    const SettingsDirChoice second = SettingsDirChoose(context);
    EXPECT_EQ(second.dir, first.dir);
    EXPECT_FALSE(second.first_run);
}

TEST_F(SettingsDirTest, WithoutXdgConfigHomeTheFolderIsUnderDotConfig) {
    ShellContext context = Context("/nonexistent/kavolin");
    // With config_home cleared, the folder goes under HOME/.config instead.
    context.env.config_home.clear();
    const SettingsDirChoice choice = SettingsDirChoose(context);
    EXPECT_EQ(choice.dir, home_ + "/.config/Kavolin/");
    EXPECT_TRUE(choice.first_run);
}

TEST_F(SettingsDirTest, NoUsableFolderLeavesTheCurrentDirectory) {
    // A file where the folder should be: saving there would fail every time.
    ASSERT_EQ(CreateDirectories(config_), kErrSuccess);
    ASSERT_TRUE(FileWriteAll(config_ + "/Kavolin", std::string()));
    SettingsDirChoice choice = SettingsDirChoose(Context("/nonexistent/kavolin"));
    EXPECT_EQ(choice.dir, "");
    EXPECT_FALSE(choice.first_run);

    // Neither XDG_CONFIG_HOME nor HOME.
    ShellContext context = Context("");
    // An empty environment and an empty executable path leave no candidate at all.
    context.env = XdgEnvironment{};
    choice = SettingsDirChoose(context);
    EXPECT_EQ(choice.dir, "");
    EXPECT_FALSE(choice.first_run);
}

}  // namespace
}  // namespace kv
