/*
 * Tests file association against a temporary tree set up by ShellTreeTest. AssocSet writes a
 * launcher under the data directory and default entries into mimeapps.list under the config
 * directory. AssocIsSet counts the association as set only when the launcher names this executable
 * and the [Default Applications] section names the launcher. The fixture helpers write those two
 * files directly, so a test can build any starting state before asking. Later tests cover how
 * existing mimeapps.list text and symlinks are kept and how executable paths are compared. They
 * also check how AssocCheckOnStart turns a prompt answer into a change of g_settings or of the
 * files.
 */
#include "platform/file_association.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/desktop_entry.h"
#include "platform/key_file.h"
#include "tests/platform/shell_tree.h"
#include "util/front_end.h"

namespace kv {
namespace {

constexpr char kExe[] = "/opt/Kavolin/bin/kavolin";

// Launcher and MimeApps give the two paths the code under test reads and writes, built on data_
// and config_ from the base fixture.
class FileAssociationTest : public test::ShellTreeTest {
  protected:
    std::string Launcher() const { return data_ + "/applications/kavolin.desktop"; }
    std::string MimeApps() const { return config_ + "/mimeapps.list"; }

    // An ASSERT inside a void helper only returns from the helper, so the calling test carries on
    // after a failure here.
    void WriteLauncherFor(const std::string& exe) const {
        ASSERT_TRUE(DesktopEntryWrite(Launcher(),
                                      DesktopEntryText(DesktopEntryKind::kLauncher, exe), 0644));
    }
    void WriteMimeApps(const std::string& text) const {
        // A fresh tree may lack the config directory, so it is created before the file is written.
        ASSERT_EQ(CreateDirectories(config_), kErrSuccess);
        ASSERT_TRUE(FileWriteAll(MimeApps(), text));
    }
};

TEST_F(FileAssociationTest, SetWritesLauncherAndDefaultAndThenCountsAsSet) {
    const ShellContext context = Context(kExe);
    // A fresh tree has neither file, so nothing counts as set yet.
    EXPECT_FALSE(AssocIsSet(context));

    AssocSet(context);
    EXPECT_TRUE(AssocIsSet(context));
    const std::string launcher = Read(Launcher());
    // Even a path with no special characters is quoted, and the field code is %u.
    EXPECT_EQ(KeyFileGet(launcher, "Desktop Entry", "Exec"), "\"/opt/Kavolin/bin/kavolin\" %u");
    EXPECT_EQ(KeyFileGet(launcher, "Desktop Entry", "MimeType"),
              "application/x-bittorrent;x-scheme-handler/magnet;");
    // With no mimeapps.list beforehand, the file holds just the section header and the two
    // defaults, each ending in ';'.
    EXPECT_EQ(Read(MimeApps()),
              "[Default Applications]\napplication/x-bittorrent=kavolin.desktop;\n"
              "x-scheme-handler/magnet=kavolin.desktop;\n");
}

TEST_F(FileAssociationTest, SetKeepsEveryOtherLineOfMimeApps) {
    // Torrents are mapped to other.desktop twice, once under [Added Associations] and once under
    // [Default Applications]. Only the second must change.
    const std::string before =
        "# managed by hand\n"
        "[Added Associations]\n"
        "application/x-bittorrent=other.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/plain=editor.desktop\n"
        "application/x-bittorrent=other.desktop;\n"
        "x-scheme-handler/magnet=other.desktop\n";
    WriteMimeApps(before);

    AssocSet(Context(kExe));
    std::string expected = before;
    // rfind picks the last occurrence, the one under [Default Applications], and leaves the [Added
    // Associations] line as written.
    expected.replace(expected.rfind("application/x-bittorrent=other.desktop;"),
                     std::string("application/x-bittorrent=other.desktop;").size(),
                     "application/x-bittorrent=kavolin.desktop;");
    // The magnet line had no trailing ';' and gains one when rewritten. The comment, the blank
    // line and the text/plain line stay byte for byte.
    expected.replace(expected.rfind("x-scheme-handler/magnet=other.desktop"),
                     std::string("x-scheme-handler/magnet=other.desktop").size(),
                     "x-scheme-handler/magnet=kavolin.desktop;");
    EXPECT_EQ(Read(MimeApps()), expected);
    EXPECT_TRUE(AssocIsSet(Context(kExe)));
}

TEST_F(FileAssociationTest, SetWritesThroughALinkedMimeApps) {
    const std::string kept = tree_ / "dotfiles/mimeapps.list";
    ASSERT_EQ(CreateDirectories(tree_ / "dotfiles"), kErrSuccess);
    ASSERT_TRUE(FileWriteAll(kept, std::string("[Default Applications]\na=b\n")));
    ASSERT_EQ(CreateDirectories(config_), kErrSuccess);
    // mimeapps.list is a symlink into another directory.
    ASSERT_EQ(::symlink(kept.c_str(), MimeApps().c_str()), 0);

    AssocSet(Context(kExe));
    // After AssocSet the link must still point at the same target, so the new text has to land in
    // the linked file.
    char target[4096] = {};
    // readlink writes no terminator; the zeroed buffer and size minus one leave one in place.
    ASSERT_GT(::readlink(MimeApps().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), kept);
    // New keys go at the end of the existing [Default Applications] section, after a=b.
    EXPECT_EQ(Read(kept),
              "[Default Applications]\na=b\napplication/x-bittorrent=kavolin.desktop;\n"
              "x-scheme-handler/magnet=kavolin.desktop;\n");
}

TEST_F(FileAssociationTest, ExecutablePathIsComparedWithoutLetterCase) {
    struct Case {
        std::string launcher_exe;
        bool set;
    };
    // Only letter case may differ. Another file name or directory counts as another program.
    const Case cases[] = {
        {kExe, true},
        {"/OPT/kavolin/BIN/Kavolin", true},
        {"/opt/Kavolin/bin/kavolin-old", false},
        {"/usr/bin/kavolin", false},
    };
    // Only the torrent default is written, with no magnet line, and the true cases show this alone
    // is enough for AssocIsSet.
    WriteMimeApps("[Default Applications]\napplication/x-bittorrent=kavolin.desktop;\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher_exe);
        WriteLauncherFor(c.launcher_exe);
        EXPECT_EQ(AssocIsSet(Context(kExe)), c.set);
    }
}

TEST_F(FileAssociationTest, AnotherDefaultOrAMissingLauncherIsNotSet) {
    WriteLauncherFor(kExe);
    // A default counts only under [Default Applications] and only as the first listed entry. The
    // desktop file name is compared with exact case, unlike the executable path.
    const std::string cases[] = {
        "",
        "[Added Associations]\napplication/x-bittorrent=kavolin.desktop;\n",
        "[Default Applications]\napplication/x-bittorrent=other.desktop;kavolin.desktop;\n",
        "[Default Applications]\napplication/x-bittorrent=Kavolin.desktop\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        WriteMimeApps(text);
        EXPECT_FALSE(AssocIsSet(Context(kExe)));
    }
    // Spaces around '=' and a missing trailing ';' are still accepted.
    WriteMimeApps("[Default Applications]\napplication/x-bittorrent = kavolin.desktop\n");
    EXPECT_TRUE(AssocIsSet(Context(kExe)));
    // With the default still in place, removing the launcher alone makes the association not set.
    ASSERT_EQ(DeleteFile(Launcher()), kErrSuccess);
    EXPECT_FALSE(AssocIsSet(Context(kExe)));
}

TEST_F(FileAssociationTest, OddExecutablePathStillNamesItself) {
    // A quote, '$', a backquote and '%' in a directory name must all survive Exec quoting.
    const std::string exe = tree_ / "My \"Apps\" $HOME `x` 100%/kavolin";
    AssocSet(Context(exe));
    EXPECT_TRUE(AssocIsSet(Context(exe)));
    // A sibling in the same odd directory but with another file name must not match.
    EXPECT_FALSE(AssocIsSet(Context(tree_ / "My \"Apps\" $HOME `x` 100%/other")));
    EXPECT_EQ(DesktopExecSplit(*KeyFileGet(Read(Launcher()), "Desktop Entry", "Exec")),
              (std::vector<std::string>{exe, "%u"}));
}

// Installs a prompt handler for its lifetime that records each prompt and returns a fixed answer.
// The destructor clears the handler, so each scoped block below sees only its own prompts.
class AnswerWith {
  public:
    explicit AnswerWith(PromptAnswer answer) {
        SetPromptHandler([this, answer](const Prompt& prompt) {
            prompts.push_back(prompt);
            return answer;
        });
    }
    ~AnswerWith() { SetPromptHandler(nullptr); }
    std::vector<Prompt> prompts;
};

TEST_F(FileAssociationTest, StartupQuestionAppliesTheAnswer) {
    const ShellContext context = Context(kExe);
    // The startup check asks only while check_assoc_on_start is non-zero.
    g_settings.check_assoc_on_start = 1;
    {
        AnswerWith cancel(PromptAnswer::kCancel);
        AssocCheckOnStart(context);
        ASSERT_EQ(cancel.prompts.size(), 1u);
        EXPECT_EQ(cancel.prompts[0].text,
                  "Kavolin is currently not setup as the default application for .torrent "
                  "files. Do you want to make Kavolin the default application to start when "
                  "opening a .torrent file?\r\n\r\nPress Yes to set Kavolin as the default "
                  "application.\r\nPress No to never be asked about this again.");
        EXPECT_EQ(cancel.prompts[0].buttons, PromptButtons::kYesNoCancel);
        EXPECT_EQ(cancel.prompts[0].icon, PromptIcon::kQuestion);
        // Cancel is the default answer, and choosing it changes nothing: the setting stays 1 and
        // neither file is written.
        EXPECT_EQ(cancel.prompts[0].default_answer, PromptAnswer::kCancel);
        EXPECT_EQ(g_settings.check_assoc_on_start, 1);
        EXPECT_FALSE(PathExists(Launcher()));
        EXPECT_FALSE(PathExists(MimeApps()));
    }
    {
        AnswerWith no(PromptAnswer::kNo);
        AssocCheckOnStart(context);
        EXPECT_EQ(no.prompts.size(), 1u);
        // No clears the setting, which is why the second call below returns without prompting.
        EXPECT_EQ(g_settings.check_assoc_on_start, 0);
        EXPECT_FALSE(AssocIsSet(context));
        AssocCheckOnStart(context);  // never asked again
        EXPECT_EQ(no.prompts.size(), 1u);
    }
    // Reset after the No case, or the Yes case would never be asked.
    g_settings.check_assoc_on_start = 1;
    {
        AnswerWith yes(PromptAnswer::kYes);
        AssocCheckOnStart(context);
        EXPECT_EQ(yes.prompts.size(), 1u);
        EXPECT_TRUE(AssocIsSet(context));
        // Yes writes the association but leaves the setting at 1. The next call finds the
        // association set and skips the prompt.
        EXPECT_EQ(g_settings.check_assoc_on_start, 1);
        AssocCheckOnStart(context);  // in place: nothing to ask
        EXPECT_EQ(yes.prompts.size(), 1u);
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The entry `cmake --install` writes names the program by its bare name and carries the icon:
// a first start must keep it, and count it as this program's. Another program's entry of the
// same name is replaced by a complete one.
TEST_F(FileAssociationTest, AnEntryThatStartsThisProgramIsKeptAndOthersAreReplacedWhole) {
    const std::string bin = tree_ / "bin";
    const std::string other_bin = tree_ / "other";
    ASSERT_EQ(CreateDirectories(bin), kErrSuccess);
    ASSERT_EQ(CreateDirectories(other_bin), kErrSuccess);
    const std::string exe = bin + "/kavolin";
    ASSERT_TRUE(FileWriteAllWithMode(exe, "#!/bin/sh\n", 0755));
    ASSERT_TRUE(FileWriteAllWithMode(other_bin + "/kavolin", "#!/bin/sh\n", 0755));
    // The link points at the real executable and is used by the second case.
    ASSERT_EQ(::symlink(exe.c_str(), (tree_ / "link").c_str()), 0);
    // This entry names the program by bare name, so whether it is this program depends on where
    // the search path finds it.
    const std::string installed =
        "[Desktop Entry]\nType=Application\nName=Kavolin\nExec=kavolin %f\nTryExec=kavolin\n"
        "Icon=kavolin\nStartupNotify=true\nMimeType=application/x-bittorrent;\n";
    const std::string linked = "[Desktop Entry]\nExec=\"" + (tree_ / "link") + "\" %f\nIcon=x\n";
    // search_path stands in for PATH. The first case puts a relative entry before bin, and the
    // third puts a directory holding a different kavolin first.
    struct Case {
        const char* name;
        std::string entry;
        std::string search_path;
        bool kept;
    } cases[] = {
        {"bare name found on PATH", installed, "relative:" + bin, true},
        {"a link to the program", linked, "", true},
        {"bare name of another program", installed, other_bin + ":" + bin, false},
        {"bare name not on PATH", installed, other_bin + "-missing", false},
    };
    WriteMimeApps("[Default Applications]\napplication/x-bittorrent=kavolin.desktop;\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(DesktopEntryWrite(Launcher(), c.entry, 0644));
        ShellContext context = Context(exe);
        context.search_path = c.search_path;
        EXPECT_EQ(AssocIsSet(context), c.kept);
        // AssocSet runs in every case. A kept entry must stay byte for byte, while a replaced one
        // must be exactly the generated launcher.
        AssocSet(context);
        if (c.kept) {
            EXPECT_EQ(Read(Launcher()), c.entry);
        } else {
            const std::string written = Read(Launcher());
            EXPECT_EQ(written, DesktopEntryText(DesktopEntryKind::kLauncher, exe));
            for (const char* key : {"Icon", "TryExec", "StartupNotify", "MimeType", "Categories"})
                EXPECT_TRUE(KeyFileGet(written, "Desktop Entry", key)) << key;
            // The replacement's TryExec holds the absolute path, not a bare name.
            EXPECT_EQ(KeyFileGet(written, "Desktop Entry", "TryExec"), exe);
            // After replacement the association counts as set even under the search path that
            // failed before.
            EXPECT_TRUE(AssocIsSet(context));
        }
    }
}

}  // namespace
}  // namespace kv
