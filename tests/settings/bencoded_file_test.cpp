#include "settings/bencoded_file.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/file.h"
#include "tests/support/temp_dir.h"
#include "util/front_end.h"

namespace kv {
namespace {

TEST(BencodedFileTest, LoadsOneValueAndIgnoresWhatFollows) {
    test::TempDir dir;
    ASSERT_TRUE(FileWriteAll(dir / "resume.dat", std::string("d1:ai1eejunk")));
    auto value = LoadBencodedFile(dir / "resume.dat");
    ASSERT_TRUE(value);
    EXPECT_EQ(BDictGetInt(*value, "a", 0), 1);
}

// Salvage keeps whole entries in front of the damage; with depth 2 the damaged entry keeps the
// values in front of its own damage, but never a string or list that was cut.
TEST(BencodedFileTest, SalvageKeepsWhatPrecedesTheDamage) {
    const std::string file = "d1:ai1e1:bd1:xi2e1:y3:abce1:cl1:zee";
    const struct {
        size_t cut;
        int depth;
        const char* salvaged;
    } cases[] = {
        {file.size(), 1, "d1:ai1e1:bd1:xi2e1:y3:abce1:cl1:zee"},
        {0, 2, "de"},
        {7, 2, "d1:ai1ee"},
        {14, 1, "d1:ai1ee"},
        {14, 2, "d1:ai1e1:bdee"},
        {17, 2, "d1:ai1e1:bd1:xi2eee"},
        {23, 2, "d1:ai1e1:bd1:xi2eee"},  // "abc" cut short
        {25, 2, "d1:ai1e1:bd1:xi2e1:y3:abcee"},
        {32, 2, "d1:ai1e1:bd1:xi2e1:y3:abcee"},  // the list is not taken half
        {34, 1, "d1:ai1e1:bd1:xi2e1:y3:abce1:cl1:zee"},
    };
    for (const auto& c : cases) {
        bool complete = true;
        const BValue v =
            DecodeDictionarySalvaging(std::string_view(file).substr(0, c.cut), c.depth, &complete);
        EXPECT_EQ(complete, c.cut == file.size()) << c.cut;
        EXPECT_EQ(BEncode(v), c.salvaged) << c.cut << " depth " << c.depth;
    }
    bool complete = true;
    EXPECT_EQ(BEncode(DecodeDictionarySalvaging("li1ee", 2, &complete)), "de");
    EXPECT_FALSE(complete);
}

TEST(BencodedFileTest, MissingOrUndecodableFilesFailWithoutAsking) {
    test::TempDir dir;
    int asked = 0;
    SetPromptHandler([&](const Prompt&) {
        ++asked;
        return PromptAnswer::kRetry;
    });
    ASSERT_TRUE(FileWriteAll(dir / "bad.dat", std::string("d1:a")));
    EXPECT_FALSE(LoadBencodedFile(dir / "missing.dat"));
    EXPECT_FALSE(LoadBencodedFile(dir / "bad.dat"));
    EXPECT_EQ(asked, 0);
    SetPromptHandler(nullptr);
}

// Makes the file unreadable for this thread: its mode is 000, and a root test run gives up
// root's file access for the thread by switching its file-system uid.
class Unreadable {
  public:
    explicit Unreadable(const std::string& path) : path_(path) {
        ::chmod(path.c_str(), 0);
        if (::geteuid() == 0) Drop();
    }
    ~Unreadable() { Restore(); }
    void Drop() {
        ::setfsuid(65534);
        dropped_ = true;
    }
    void Restore() {
        if (dropped_) ::setfsuid(0);
        dropped_ = false;
        ::chmod(path_.c_str(), 0644);
    }

  private:
    std::string path_;
    bool dropped_ = false;
};

TEST(BencodedFileTest, UnreadableFileAsksFromTheFifthAttemptAndRetries) {
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);  // the dropped uid must still see the file
    const std::string path = dir / "settings.dat";
    ASSERT_TRUE(FileWriteAll(path, std::string("i7e")));

    Unreadable unreadable(path);
    std::vector<Prompt> prompts;
    SetPromptHandler([&](const Prompt& prompt) {
        prompts.push_back(prompt);
        if (prompts.size() == 2) unreadable.Restore();  // the other program let go
        return PromptAnswer::kRetry;
    });
    auto value = LoadBencodedFile(path);
    SetPromptHandler(nullptr);

    ASSERT_TRUE(value);
    EXPECT_EQ(value->integer(), 7);
    ASSERT_EQ(prompts.size(), 2u);  // attempts 5 and 6 asked, attempt 7 read the file
    EXPECT_EQ(prompts[0].text,
              "The file '" + path + "' is in use by another process and can't be opened.");
    EXPECT_EQ(prompts[0].buttons, PromptButtons::kRetryCancel);
    EXPECT_EQ(prompts[0].icon, PromptIcon::kWarning);
}

TEST(BencodedFileTest, CancelOrNobodyToAskEndsTheLoop) {
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string path = dir / "settings.dat";
    ASSERT_TRUE(FileWriteAll(path, std::string("i7e")));
    Unreadable unreadable(path);

    int asked = 0;
    SetPromptHandler([&](const Prompt&) {
        ++asked;
        return PromptAnswer::kCancel;
    });
    EXPECT_FALSE(LoadBencodedFile(path));
    EXPECT_EQ(asked, 1);

    SetPromptHandler(nullptr);  // a front end without a person answers with the default
    EXPECT_FALSE(ReadFileRetrying(path));
}

}  // namespace
}  // namespace kv
