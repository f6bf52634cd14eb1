// Where a new torrent's data goes when the user is asked: an existing file is never offered
// as "replace": the question says it is used and checked, and No goes back to the dialog.
#include "ui/window/save_location_dialog.h"

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace kv {
namespace {

struct Answers {
    std::vector<std::string> shown;      // the paths the save dialog opened with
    std::vector<std::string> chosen;     // what it returns, in turn
    std::vector<std::string> questions;  // the existing-file questions asked
    std::vector<bool> use;               // their answers, in turn
    std::vector<std::string> filter;     // the last filter offered
};

SaveLocationDialogs Recorder(Answers& a) {
    SaveLocationDialogs d;
    d.save_file = [&a](const std::string&, const std::vector<std::string_view>& filter,
                       const std::string& path) -> std::optional<std::string> {
        a.shown.push_back(path);
        a.filter.assign(filter.begin(), filter.end());
        if (a.shown.size() > a.chosen.size()) return std::nullopt;
        return a.chosen[a.shown.size() - 1];
    };
    d.choose_folder = [](const std::string&, const std::string& start) { return start + "/x"; };
    d.use_existing = [&a](const std::string& text) {
        a.questions.push_back(text);
        return a.use.at(a.questions.size() - 1);
    };
    d.exists = [](const std::string& path) { return path.ends_with("/notes.txt"); };
    return d;
}

TEST(SaveLocationDialogTest, AnExistingFileIsUsedOnlyAfterTheTrueQuestion) {
    g_settings.dir_last = "/home/u";
    Answers a;
    a.chosen = {"/home/u/notes.txt", "/home/u/notes.txt"};
    a.use = {false, true};
    const std::optional<SaveLocationAnswer> answer =
        AskSaveLocation({false, "notes.txt"}, Recorder(a));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, "/home/u/notes.txt");
    EXPECT_TRUE(answer->exact);
    // No went back to the dialog where the user left it.
    EXPECT_EQ(a.shown, (std::vector<std::string>{"/home/u/notes.txt", "/home/u/notes.txt"}));
    ASSERT_EQ(a.questions.size(), 2u);
    EXPECT_EQ(a.questions[0], ExistingFileQuestion("notes.txt"));
    EXPECT_NE(a.questions[0].find("notes.txt already exists"), std::string::npos);
    EXPECT_NE(a.questions[0].find("checked"), std::string::npos);
    EXPECT_EQ(a.questions[0].find("replace"), std::string::npos);
    EXPECT_EQ(a.filter.front(), "txt-files");
}

TEST(SaveLocationDialogTest, ANewFileOrAFolderIsTakenWithoutAQuestion) {
    g_settings.dir_last = "/home/u";
    Answers a;
    a.chosen = {"/home/v/movie.mkv"};
    std::optional<SaveLocationAnswer> answer = AskSaveLocation({false, "movie.mkv"}, Recorder(a));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, "/home/v/movie.mkv");
    EXPECT_TRUE(a.questions.empty());
    EXPECT_EQ(g_settings.dir_last, "/home/v");

    answer = AskSaveLocation({true, "Show"}, Recorder(a));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, "/home/v/x");
    EXPECT_FALSE(answer->exact);

    Answers cancel;  // the dialog cancelled
    EXPECT_FALSE(AskSaveLocation({false, "archive.tar12345678"}, Recorder(cancel)));
    EXPECT_EQ(cancel.filter.size(), 2u);  // all files only
}

}  // namespace
}  // namespace kv
