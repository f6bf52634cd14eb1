#include "os/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os/error_code.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/planted_links.h"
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

// A save that fails half-way (the disk full) or at the rename (a folder where the file
// belongs) leaves the old file, or nothing, and no temporary file.
TEST(FileTest, FailedWriteAllKeepsTheOldFileAndLeavesNothingBehind) {
    test::TempDir dir;
    const std::string path = dir / "resume.dat";
    ASSERT_TRUE(FileWriteAll(path, std::string("precious")));
    ErrorCode code = 0;
    {
        const test::FileSizeLimit full(16);
        EXPECT_FALSE(FileWriteAll(path, std::string(100, 'x'), &code));
    }
    EXPECT_EQ(code, ErrorFromErrno(EFBIG));
    EXPECT_EQ(FileReadAll(path).value(), "precious");
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"resume.dat"});

    ASSERT_EQ(CreateDirectories(dir / "folder"), kErrSuccess);
    EXPECT_FALSE(FileWriteAll(dir / "folder", std::string("x"), &code));
    EXPECT_EQ(code, ErrorFromErrno(EISDIR));
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"folder", "resume.dat"}));
    EXPECT_FALSE(FileWriteAll(dir / "missing/x", std::string("x"), &code));
    EXPECT_EQ(code, ErrorFromErrno(ENOENT));
}

// Links planted beside the target at the names a temporary file could get are never
// written through; a link at the target itself is replaced by the file, not followed.
TEST(FileTest, WriteAllNeverFollowsPlantedLinks) {
    test::TempDir dir;
    test::TempDir elsewhere;
    const std::string path = dir / "out.torrent";
    const test::PlantedLinks planted(path, elsewhere.path());
    ASSERT_TRUE(FileWriteAll(path, std::string("first")));
    ASSERT_TRUE(FileWriteAll(path, std::string("second")));
    planted.ExpectUntouched();
    EXPECT_EQ(FileReadAll(path).value(), "second");
    EXPECT_EQ(planted.OtherNames(dir.path()), std::vector<std::string>{"out.torrent"});

    std::ofstream(elsewhere / "target-victim") << "victim";
    const std::string linked = dir / "linked.dat";
    ASSERT_EQ(::symlink((elsewhere / "target-victim").c_str(), linked.c_str()), 0);
    ASSERT_TRUE(FileWriteAll(linked, std::string("own")));
    struct stat st {};
    ASSERT_EQ(::lstat(linked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(FileReadAll(linked).value(), "own");
    EXPECT_EQ(FileReadAll(elsewhere / "target-victim").value(), "victim");
}

// Two writers saving the same file at once never share a temporary file: each save lands
// whole, and the file ends as one of them.
TEST(FileTest, ConcurrentWritesEachLandWhole) {
    test::TempDir dir;
    const std::string path = dir / "settings.dat";
    const std::string a(100000, 'a');
    const std::string b(100000, 'b');
    std::thread other([&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(FileWriteAll(path, a));
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(FileWriteAll(path, b));
        const std::string now = FileReadAll(path).value();
        EXPECT_TRUE(now == a || now == b);
    }
    other.join();
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"settings.dat"});
}

// The mode is exactly the one asked for, whatever the umask, and a temporary name stays
// within the longest name a folder takes.
TEST(FileTest, WriteAllWithModeAndLongNames) {
    test::TempDir dir;
    const mode_t old_mask = ::umask(077);
    ASSERT_TRUE(FileWriteAllWithMode(dir / "entry.desktop", "x", 0755));
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "entry.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    const std::string longest(255, 'n');
    ASSERT_TRUE(FileWriteAll(dir / longest, std::string("long")));
    EXPECT_EQ(FileReadAll(dir / longest).value(), "long");
}

// Nothing larger than the bound is ever read: a sparse file of gigabytes is refused by its
// size, and a file whose size says nothing (under /proc) is cut off one byte past the bound.
TEST(FileTest, ReadAtMostRefusesLargeFilesWithoutReadingThem) {
    test::TempDir dir;
    const std::string huge = dir / "huge";
    {
        std::ofstream(huge) << "";
        std::filesystem::resize_file(huge, uint64_t{3} << 30);
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    ErrorCode code = 0;
    EXPECT_FALSE(FileReadAtMost(huge, uint64_t{64} << 20, &code));
    EXPECT_EQ(code, ErrorFromErrno(EFBIG));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB";

    ASSERT_TRUE(FileWriteAll(dir / "ten", std::string("0123456789")));
    EXPECT_EQ(FileReadAtMost(dir / "ten", 10).value(), "0123456789");
    EXPECT_FALSE(FileReadAtMost(dir / "ten", 9, &code));
    EXPECT_EQ(code, ErrorFromErrno(EFBIG));
    EXPECT_EQ(FileReadAtMost(dir / "ten", 0, &code), std::nullopt);

    // st_size 0, contents of a kilobyte or more.
    EXPECT_FALSE(FileReadAtMost("/proc/self/status", 100, &code));
    EXPECT_EQ(code, ErrorFromErrno(EFBIG));
    EXPECT_GT(FileReadAtMost("/proc/self/status", 1 << 20).value().size(), 100u);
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
