/*
 * Checks that the autostart entry follows the setting through off, on and off again, and that its
 * Exec value splits back into exactly the executable's path.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "platform/desktop_entry.h"
#include "platform/key_file.h"
#include "tests/platform/shell_tree.h"

namespace kv {
namespace {

using AutostartTest = test::ShellTreeTest;

TEST_F(AutostartTest, EntryExistsExactlyWhileTheSettingIsOn) {
    // The space, apostrophe and double quotes in the path make the test depend on DesktopExecQuote
    // and DesktopExecSplit undoing each other.
    const std::string exe = tree_ / "Kavolin's \"build\"/kavolin";
    const std::string entry = config_ + "/autostart/kavolin.desktop";

    g_settings.autostart = 0;
    AutostartUpdate(Context(exe));  // off with nothing there: still nothing
    EXPECT_FALSE(PathExists(entry));

    g_settings.autostart = 1;
    AutostartUpdate(Context(exe));
    // A missing file reads as empty text, so the failure shows at the Exec assertion below.
    const std::string text = FileReadAll(entry).value_or("");
    const std::optional<std::string> exec = KeyFileGet(text, "Desktop Entry", "Exec");
    ASSERT_TRUE(exec);
    EXPECT_EQ(*exec, DesktopExecQuote(exe));
    EXPECT_EQ(DesktopExecSplit(*exec), std::vector<std::string>{exe});

    g_settings.autostart = 0;
    AutostartUpdate(Context(exe));
    EXPECT_FALSE(PathExists(entry));
    EXPECT_TRUE(IsDirectory(config_ + "/autostart"));  // the folder itself is not ours
}

}  // namespace
}  // namespace kv
