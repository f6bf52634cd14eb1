/*
 * These tests check the calls that act on a path relative to a base folder (open, size, create
 * folders, delete a file, remove a folder) and must never reach outside that base. The fixture is
 * parameterised, so every test runs twice: in the Walk pass and in the Openat2 pass. SetUp sets
 * FileBeneathWalkOnly from the parameter, and TearDown sets it back to false. SetUp also builds a
 * base whose links lead outward, beside an outside folder. OutsideUntouched then confirms that no
 * attempt changed or created anything out there.
 */
#include "os/file_beneath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/error_code.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using namespace std::string_literals;

// Uses lstat, not stat, so a link counts as present by itself, even when its target is gone or
// lies outside the base.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A base folder with links that lead out of it, next to a folder that must stay untouched.
class FileBeneathTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // This runs before any Beneath call, so the chosen resolver covers the whole test.
        FileBeneathWalkOnly(GetParam());
        ASSERT_EQ(CreateDirectories(dir_ / "outside"), kErrSuccess);
        ASSERT_TRUE(FileWriteAll(dir_ / "outside/secret", "keep", 4));
        ASSERT_EQ(CreateDirectories(dir_ / "base/inner"), kErrSuccess);
        // The base/out and base/leak links escape through a relative step up, so out/secret,
        // out/new and leak must all be refused.
        ASSERT_EQ(::symlink("../outside", (dir_ / "base/out").c_str()), 0);
        ASSERT_EQ(::symlink("../outside/secret", (dir_ / "base/leak").c_str()), 0);
        // An absolute link back to the temp root, two levels above the base. A successful
        // inner/up/new would create dir_/new, which OutsideUntouched looks for.
        ASSERT_EQ(::symlink(dir_.path().c_str(), (dir_ / "base/inner/up").c_str()), 0);
    }
    void TearDown() override { FileBeneathWalkOnly(false); }

    std::string Base() const { return dir_ / "base"; }
    // Looks for the outside file's unchanged contents and for the three paths that the refused
    // cases would create if they went through.
    bool OutsideUntouched() const {
        return FileReadAll(dir_ / "outside/secret") == "keep" && !Exists(dir_ / "outside/new") &&
               !Exists(dir_ / "outside/sub") && !Exists(dir_ / "new");
    }

    test::TempDir dir_;
};

TEST_P(FileBeneathTest, NothingOutsideTheBaseCanBeOpened) {
    // Names that are bad by their form alone give kErrInvalidName: a parent step, an absolute
    // path, an empty name, a leading dot, a doubled or trailing slash, or an embedded NUL. The "s
    // suffix keeps that NUL inside the string. Well-formed names that reach outside through a link
    // give kErrAccessDenied.
    struct Case {
        std::string relative;
        ErrorCode code;
    } const cases[] = {
        {"../outside/secret", kErrInvalidName},
        {"/etc/passwd", kErrInvalidName},
        {"inner/../../outside/secret", kErrInvalidName},
        {"./inner/x", kErrInvalidName},
        {"inner//x", kErrInvalidName},
        {"", kErrInvalidName},
        {"inner/", kErrInvalidName},
        {"a\0/../x"s, kErrInvalidName},
        {"out/secret", kErrAccessDenied},
        {"out/new", kErrAccessDenied},
        {"leak", kErrAccessDenied},
        {"inner/up/new", kErrAccessDenied},
    };
    // Each case is tried in all three modes, including kQuery, and PathSizeBeneath must refuse it
    // too.
    for (FileMode mode : {FileMode::kRead, FileMode::kReadWrite, FileMode::kQuery}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.relative + " mode " + std::to_string(static_cast<int>(mode)));
            ErrorCode code = kErrSuccess;
            EXPECT_FALSE(FileOpenBeneath(Base(), c.relative, mode, &code));
            EXPECT_EQ(code, c.code);
            EXPECT_FALSE(PathSizeBeneath(Base(), c.relative));
            EXPECT_TRUE(OutsideUntouched());
        }
    }
    EXPECT_EQ(CreateDirectoriesBeneath(Base(), "out/sub"), kErrAccessDenied);
    EXPECT_EQ(CreateDirectoriesBeneath(Base(), "../new"), kErrInvalidName);
    EXPECT_EQ(DeleteFileBeneath(Base(), "out/secret"), kErrAccessDenied);
    // Only failure is required here, not a particular code, because out is a link and not a
    // folder.
    EXPECT_NE(RemoveDirectoryBeneath(Base(), "out"), kErrSuccess);
    EXPECT_TRUE(OutsideUntouched());
    // Deleting a link removes the link, never what it points at.
    EXPECT_EQ(DeleteFileBeneath(Base(), "leak"), kErrSuccess);
    // Checks that the link itself is gone, while the following check shows the file it led to
    // still holds "keep".
    EXPECT_FALSE(Exists(Base() + "/leak"));
    EXPECT_TRUE(OutsideUntouched());
}

TEST_P(FileBeneathTest, FilesBelowTheBaseWorkAsUsual) {
    ErrorCode code = kErrSuccess;
    EXPECT_FALSE(FileOpenBeneath(Base(), "missing", FileMode::kRead, &code));
    EXPECT_EQ(code, kErrFileNotFound);
    EXPECT_FALSE(FileOpenBeneath(Base(), "nodir/missing", FileMode::kRead, &code));
    EXPECT_EQ(code, kErrPathNotFound);
    // A base that does not exist gives kErrPathNotFound, as a missing folder does, not
    // kErrFileNotFound.
    EXPECT_FALSE(FileOpenBeneath(dir_ / "nobase", "x", FileMode::kRead, &code));
    EXPECT_EQ(code, kErrPathNotFound);
    EXPECT_FALSE(FileOpenBeneath(Base(), "inner", FileMode::kRead, &code));
    EXPECT_EQ(code, ErrorFromErrno(EISDIR));  // a folder is not a file

    // The base and the folders below it are created on demand.
    ASSERT_EQ(CreateDirectoriesBeneath(dir_ / "new/base", "a/b"), kErrSuccess);
    // Read-write mode creates the missing file c inside the folders made just above.
    FileHandle f = FileOpenBeneath(dir_ / "new/base", "a/b/c", FileMode::kReadWrite, &code);
    ASSERT_TRUE(f);
    EXPECT_EQ(code, kErrSuccess);
    ASSERT_EQ(FileWriteAt(f, "xyz", 3, 0), kErrSuccess);
    EXPECT_EQ(PathSizeBeneath(dir_ / "new/base", "a/b/c"), 3u);
    EXPECT_EQ(FileReadAll(dir_ / "new/base/a/b/c"), "xyz");

    // A folder that still holds a file is refused with kErrDirNotEmpty. Once the file is deleted,
    // the same removal succeeds.
    EXPECT_EQ(RemoveDirectoryBeneath(dir_ / "new/base", "a/b"), kErrDirNotEmpty);
    EXPECT_EQ(DeleteFileBeneath(dir_ / "new/base", "a/b/c"), kErrSuccess);
    EXPECT_EQ(RemoveDirectoryBeneath(dir_ / "new/base", "a/b"), kErrSuccess);
    EXPECT_FALSE(Exists(dir_ / "new/base/a/b"));
}

TEST_P(FileBeneathTest, PathsLongerThanPathMaxStillOpen) {
    // 24 folders of 250 bytes: 6 KB, past what one path argument may hold.
    std::string relative;
    for (int i = 0; i < 24; ++i) {
        if (!relative.empty()) relative += '/';
        // Each name is 249 copies of one letter ('a' to 'x' for i = 0 to 23) plus one digit, so
        // 250 bytes. Joined by 23 slashes, the path is 24 × 250 + 23 = 6023 bytes.
        relative += std::string(249, 'a' + i % 26) + std::to_string(i % 10);
    }
    ASSERT_EQ(CreateDirectoriesBeneath(Base(), relative), kErrSuccess);
    const std::string file = relative + "/data.bin";
    ErrorCode code = kErrSuccess;
    FileHandle f = FileOpenBeneath(Base(), file, FileMode::kReadWrite, &code);
    ASSERT_TRUE(f) << code;
    ASSERT_EQ(FileWriteAt(f, "12345", 5, 0), kErrSuccess);
    f.Close();
    EXPECT_EQ(PathSizeBeneath(Base(), file), 5u);
    EXPECT_TRUE(FileOpenBeneath(Base(), file, FileMode::kRead));
    EXPECT_EQ(DeleteFileBeneath(Base(), file), kErrSuccess);
    EXPECT_FALSE(PathSizeBeneath(Base(), file));
    // Emptied from the deepest folder up: removing the tree by its full path would not work.
    while (!relative.empty()) {
        EXPECT_EQ(RemoveDirectoryBeneath(Base(), relative), kErrSuccess);
        const size_t slash = relative.find_last_of('/');
        // Cutting the string at the last slash drops the deepest folder. Once no slash is left,
        // the string empties and the loop ends.
        relative.resize(slash == std::string::npos ? 0 : slash);
    }
}

// The name generator turns the bool parameter into the suffix of each test name: true becomes Walk
// and false becomes Openat2.
INSTANTIATE_TEST_SUITE_P(Resolvers, FileBeneathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

}  // namespace
}  // namespace kv
