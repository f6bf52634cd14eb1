#include "os/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "os/error_code.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

TEST(FileTest, ShortReadIsElementNotFoundAndShortFileIsDetected) {
    test::TempDir dir;
    ASSERT_TRUE(FileWriteAll(dir / "a", "abc", 3));
    FileHandle f = FileOpen(dir / "a", FileMode::kRead);
    ASSERT_TRUE(f);
    char buf[8];
    EXPECT_EQ(FileReadExact(f, buf, 2), kErrSuccess);
    EXPECT_EQ(FileReadExact(f, buf, 2), kErrNotFound);
    EXPECT_EQ(FileReadAt(f, buf, 3, 0), kErrSuccess);
    EXPECT_EQ(FileReadAt(f, buf, 1, 3), kErrNotFound);
}

TEST(FileTest, OpenErrorsMapToProgramCodes) {
    test::TempDir dir;
    ErrorCode code = 0;
    EXPECT_FALSE(FileOpen(dir / "missing", FileMode::kRead, &code));
    EXPECT_EQ(code, kErrFileNotFound);
    EXPECT_FALSE(FileOpen(dir / "nodir/missing", FileMode::kRead, &code));
    EXPECT_EQ(code, kErrPathNotFound);
    // A folder where a file is expected says so, for reading and for writing alike.
    EXPECT_FALSE(FileOpen(dir.path(), FileMode::kRead, &code));
    EXPECT_EQ(code, ErrorFromErrno(EISDIR));
    EXPECT_EQ(ErrorText(code), "Is a directory");
    EXPECT_FALSE(FileOpen(dir.path(), FileMode::kReadWrite, &code));
    EXPECT_EQ(code, ErrorFromErrno(EISDIR));
    EXPECT_TRUE(FileOpen(dir.path(), FileMode::kQuery, &code));
    // A FIFO with no writer (say, a settings.dat made by mkfifo) must not hang the open.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(FileOpen(dir / "fifo", FileMode::kReadWhole, &code));
    EXPECT_EQ(code, kErrAccessDenied);
    EXPECT_FALSE(FileReadAll(dir / "fifo"));
}

TEST(FileTest, WriteAllReplacesAtomicallyAndLeavesNoTemporary) {
    test::TempDir dir;
    const std::string path = dir / "settings.dat";
    ASSERT_TRUE(FileWriteAll(path, std::string("old contents")));
    ASSERT_TRUE(FileWriteAll(path, std::string("new")));
    EXPECT_EQ(FileReadAll(path).value(), "new");
    EXPECT_FALSE(PathExists(path + ".tmp"));
}

TEST(FileTest, FailedWriteAllKeepsTheOldFile) {
    test::TempDir dir;
    const std::string path = dir / "resume.dat";
    ASSERT_TRUE(FileWriteAll(path, std::string("precious")));
    // A directory where the temporary file must go makes the write fail before the rename.
    ASSERT_EQ(CreateDirectories(path + ".tmp"), kErrSuccess);
    ErrorCode code = 0;
    EXPECT_FALSE(FileWriteAll(path, std::string("lost?"), &code));
    EXPECT_NE(code, kErrSuccess);
    EXPECT_EQ(FileReadAll(path).value(), "precious");
}

TEST(FileTest, FullDiskIsReportedAsDiskFull) {
    if (!PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    FileHandle f = FileOpen("/dev/full", FileMode::kReadWrite);
    ASSERT_TRUE(f);
    EXPECT_EQ(FileWriteExact(f, "x", 1), kErrDiskFull);
}

TEST(FileTest, PathExistsUnderstandsPatterns) {
    test::TempDir dir;
    ASSERT_TRUE(FileWriteAll(dir / "one.torrent", std::string("d")));
    EXPECT_TRUE(PathExists(dir / "*.torrent"));
    EXPECT_FALSE(PathExists(dir / "*.dat"));
    EXPECT_TRUE(PathExists(dir.path()));
}

TEST(FileTest, CreateDirectoriesAndSortedListing) {
    test::TempDir dir;
    ASSERT_EQ(CreateDirectories(dir / "a/b/c"), kErrSuccess);
    ASSERT_EQ(CreateDirectories(dir / "a/b/c"), kErrSuccess);
    ASSERT_TRUE(FileWriteAll(dir / "a/z", std::string()));
    ASSERT_TRUE(FileWriteAll(dir / "a/B", std::string()));
    EXPECT_EQ(ListDirectory(dir / "a"), (std::vector<std::string>{"B", "b", "z"}));
    EXPECT_EQ(CreateDirectories(dir / "a/z/x"), kErrPathNotFound);
}

TEST(ErrorCodeTest, ErrnoTableAndTexts) {
    EXPECT_EQ(ErrorFromErrno(ENOSPC), kErrDiskFull);
    EXPECT_EQ(ErrorFromErrno(ENOTEMPTY), kErrDirNotEmpty);
    EXPECT_EQ(ErrorFromErrno(EXDEV), kErrNotSameDevice);
    EXPECT_EQ(ErrorFromErrno(ECONNREFUSED), kErrConnectionRefused);
    EXPECT_EQ(ErrorText(kErrTimedOut), "offline (timed out)");
    EXPECT_EQ(ErrorText(kErrConnectionAborted), "connection closed by peer");
    EXPECT_EQ(ErrorText(kErrHostNotFound), "hostname not found");
    std::string refused = ErrorText(kErrConnectionRefused);
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(refused.find('\n'), std::string::npos);
    // An errno without a program code keeps its own text.
    EXPECT_EQ(ErrnoFromError(ErrorFromErrno(ELOOP)), ELOOP);
}

}  // namespace
}  // namespace kv
