/*
 * Tests how ListCreationSource turns a file or folder into the file table of a new torrent, and
 * how CheckCreationPath words its refusals. Small helpers write files of a given size and flatten
 * the listed paths and left-out entries into strings, so a mismatch prints whole. The cases cover
 * the listing order, a lone file, refused roots and empty sources, the one confirmation asked past
 * a thousand files, links and pipes, and folders too deep to open. DeepFolders builds those
 * folders and removes them level by level.
 */
#include "engine/creation_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace kv {
namespace {

// Makes any missing parent folders first, so a nested name such as "a/c/d" can be written in one
// call. The file holds size bytes of 'x', so size zero gives an empty file.
void WriteFile(const std::string& path, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Joins each entry as "path: error text", so one vector comparison checks both the path and the
// reason and prints both when they differ.
std::vector<std::string> LeftOut(const CreationSource& source) {
    std::vector<std::string> left;
    for (const CreationLeftOut& entry : source.left_out)
        left.push_back(entry.path + ": " + ErrorText(entry.error));
    return left;
}

// Paths are relative to the shared folder, or the bare file name for a single file, as the
// expectations below show.
std::vector<std::string> Paths(const CreationSource& source) {
    std::vector<std::string> paths;
    for (const FileStorageEntry& file : source.layout.files)
        paths.push_back(file.path);
    return paths;
}

// Byte order puts '.' before 'B', 'B' before '_', and '_' before lower case. The name starting
// with byte 0xc3 sorts after every ASCII name. Folder "a/c" sits between "a/b" and "a/z" and is
// entered where it falls.
TEST(CreationSourceTest, ListsAFolderDepthFirstInByteOrder) {
    test::TempDir dir;
    const std::string root = dir / "share";
    for (const char* name : {"b", "a/z", "a/b", "B", "_x", ".hidden", "\xc3\xa4", "a/c/d"})
        WriteFile(root + "/" + name, 3);
    // Folders that hold no file add nothing to the table.
    std::filesystem::create_directories(root + "/empty/inner");

    // The trailing slashes are stripped: the base directory compares equal to root, and the name
    // is the last component.
    const CreationSource source = ListCreationSource(root + "//", nullptr);
    ASSERT_EQ(source.status, CreationSourceStatus::kOk);
    EXPECT_EQ(Paths(source), (std::vector<std::string>{".hidden", "B", "_x", "a/b", "a/c/d", "a/z",
                                                       "b", "\xc3\xa4"}));
    EXPECT_EQ(source.layout.name, "share");
    EXPECT_EQ(source.layout.base_directory, root);
    EXPECT_TRUE(source.layout.multi_file);
    // Eight files of 3 bytes each give 24.
    EXPECT_EQ(source.total_size, 24u);
}

// A lone file gets a table of one entry named after the file. Its base directory is the folder
// that holds it, not the file itself.
TEST(CreationSourceTest, ASingleFileIsItsOwnTable) {
    test::TempDir dir;
    WriteFile(dir / "movie.mkv", 70000);
    const CreationSource source = ListCreationSource(dir / "movie.mkv", nullptr);
    ASSERT_EQ(source.status, CreationSourceStatus::kOk);
    EXPECT_FALSE(source.layout.multi_file);
    EXPECT_EQ(source.layout.name, "movie.mkv");
    EXPECT_EQ(source.layout.base_directory, dir.path());
    EXPECT_EQ(Paths(source), std::vector<std::string>{"movie.mkv"});
    EXPECT_EQ(source.total_size, 70000u);
}

TEST(CreationSourceTest, RefusesWhatCannotBeShared) {
    test::TempDir dir;
    WriteFile(dir / "empty.bin", 0);
    WriteFile(dir / "zeros/a", 0);
    std::filesystem::create_directories(dir / "zeros/sub");

    // CheckCreationPath returns the message to show, and an empty string when the path is
    // acceptable, as it is for an existing folder.
    EXPECT_EQ(CheckCreationPath(""), "Please enter the name of a file or directory.");
    EXPECT_EQ(CheckCreationPath(dir / "nothing"),
              "The file or directory '" + (dir / "nothing") +
                  "' cannot be found. Please enter a different filename.");
    EXPECT_EQ(CheckCreationPath(dir.path()), "");

    struct Case {
        std::string path;
        const char* text;
    };
    // "/", "///" and a path ending in "/." all expect the root text. A zero-byte file and a folder
    // holding only a zero-byte file and an empty subfolder expect the empty text, because nothing
    // would be shared.
    for (const Case& c : std::vector<Case>{{"/", kCreationRootText},
                                           {"///", kCreationRootText},
                                           {dir.path() + "/.", kCreationRootText},
                                           {dir / "empty.bin", kCreationEmptyText},
                                           {dir / "zeros", kCreationEmptyText}}) {
        SCOPED_TRACE(c.path);
        const CreationSource source = ListCreationSource(c.path, nullptr);
        EXPECT_EQ(source.status, CreationSourceStatus::kRefused);
        EXPECT_EQ(source.message, c.text);
    }
    // A path that does not exist is kUnusable, not kRefused: only kRefused cases are checked for a
    // message.
    EXPECT_EQ(ListCreationSource(dir / "gone", nullptr).status, CreationSourceStatus::kUnusable);
}

// The callback runs only once a listing passes 1000 files, and at most once per listing. Its
// answer decides between kAbandoned and kOk.
TEST(CreationSourceTest, AsksOnceBeyondAThousandFiles) {
    test::TempDir dir;
    for (int i = 0; i < 1000; ++i)
        WriteFile(dir / ("many/f" + std::to_string(i)), 1);
    int asked = 0;
    // Builds a callback that counts its calls in asked and returns the chosen answer.
    auto answer = [&](bool go_on) {
        return [&asked, go_on] {
            ++asked;
            return go_on;
        };
    };
    // Exactly 1000 files does not reach the threshold, so the callback is never called.
    EXPECT_EQ(ListCreationSource(dir / "many", answer(true)).layout.files.size(), 1000u);
    EXPECT_EQ(asked, 0);

    for (int i = 1000; i < 1010; ++i)
        WriteFile(dir / ("many/g" + std::to_string(i)), 1);
    // With 1010 files the callback is asked once, and a false answer abandons the listing.
    EXPECT_EQ(ListCreationSource(dir / "many", answer(false)).status,
              CreationSourceStatus::kAbandoned);
    EXPECT_EQ(asked, 1);
    // A true answer keeps all 1010 files, and the count rises by exactly one more.
    const CreationSource all = ListCreationSource(dir / "many", answer(true));
    EXPECT_EQ(all.status, CreationSourceStatus::kOk);
    EXPECT_EQ(all.layout.files.size(), 1010u);
    EXPECT_EQ(asked, 2);
}

// Links to folders ("up" and "self") are neither entered nor reported. A link to a file is listed
// under the link's own name with the target's size. The pipe is neither listed nor reported.
TEST(CreationSourceTest, DoesNotEnterLinkedFoldersSoALoopEnds) {
    test::TempDir dir;
    const std::string root = dir / "share";
    WriteFile(root + "/a/file", 5);
    WriteFile(dir / "outside", 7);
    ASSERT_EQ(::symlink("..", (root + "/a/up").c_str()), 0);            // back to the top
    ASSERT_EQ(::symlink(root.c_str(), (root + "/a/self").c_str()), 0);  // absolute loop
    ASSERT_EQ(::symlink("../outside", (root + "/linked").c_str()), 0);  // a file: shared
    ASSERT_EQ(::symlink("missing", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

    const CreationSource source = ListCreationSource(root, nullptr);
    ASSERT_EQ(source.status, CreationSourceStatus::kOk);
    EXPECT_EQ(Paths(source), (std::vector<std::string>{"a/file", "linked"}));
    // The 5-byte file plus the 7-byte target of "linked".
    EXPECT_EQ(source.total_size, 12u);
    // Linked folders are left out by rule; a link that leads nowhere is named.
    EXPECT_EQ(LeftOut(source),
              std::vector<std::string>{root + "/dangling: " + ErrorText(ErrorFromErrno(ENOENT))});
}

// A chain of folders whose full path grows past what one system call takes, made and
// removed one level at a time.
class DeepFolders {
  public:
    // Each level is made and opened relative to the descriptor of the level above. No call is ever
    // given more than one 200-byte name, so levels go on being made past the length limit of a
    // full path. A deep.bin file is created in the last level opened.
    DeepFolders(const std::string& top, int levels) : top_(top) {
        int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Stops early if a level cannot be opened. made_ is the count the destructor walks back
        // through.
        for (int i = 0; i < levels && at >= 0; ++i) {
            ::mkdirat(at, kName.c_str(), 0700);
            const int next = ::openat(at, kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(at);
            at = next;
            ++made_;
        }
        if (at >= 0) {
            ::close(::openat(at, "deep.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ::close(at);
        }
    }
    // A folder can be removed only once it is empty, so the deepest level goes first and deep.bin
    // goes before its own folder. Each round walks down from top_ again through depth-1 levels by
    // descriptor, so no full path is ever passed.
    ~DeepFolders() {
        // From the bottom up, each level removed from the descriptor of its parent.
        for (int depth = made_; depth > 0; --depth) {
            int at = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (int i = 0; i < depth - 1 && at >= 0; ++i) {
                const int next = ::openat(at, kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(at);
                at = next;
            }
            if (at < 0) return;
            // Only the last level made holds deep.bin, so the file is unlinked only in the first
            // round.
            if (depth == made_) {
                const int bottom = ::openat(at, kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::unlinkat(bottom, "deep.bin", 0);
                ::close(bottom);
            }
            ::unlinkat(at, kName.c_str(), AT_REMOVEDIR);
            ::close(at);
        }
    }
    DeepFolders(const DeepFolders&) = delete;
    DeepFolders& operator=(const DeepFolders&) = delete;

    // 200 bytes of name plus one separator make each level add 201 bytes to the full path.
    inline static const std::string kName = std::string(200, 'd');

  private:
    // The folder the chain hangs from. Every teardown round starts its walk here.
    std::string top_;
    int made_ = 0;
};

// What cannot be looked at is left out but named: a folder whose path is too long to open,
// a link in a circle. The rest is listed as ever.
TEST(CreationSourceTest, NamesWhatItCannotReadInsteadOfSkippingItQuietly) {
    // The listing sorts "a.bin", the 200-'d' folder, "loop" and "z.bin" in byte order, so the
    // too-deep entry comes before the link in left_out.
    test::TempDir dir;
    const std::string root = dir / "share";
    WriteFile(root + "/a.bin", 4);
    WriteFile(root + "/z.bin", 6);
    // A link that names itself can never be resolved, which gives ELOOP.
    ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
    const DeepFolders deep(root, 25);  // 25 x 201 bytes: past PATH_MAX

    const CreationSource source = ListCreationSource(root, nullptr);
    ASSERT_EQ(source.status, CreationSourceStatus::kOk);
    EXPECT_EQ(Paths(source), (std::vector<std::string>{"a.bin", "z.bin"}));
    EXPECT_EQ(source.total_size, 10u);
    // Only two entries: the listing stops at the first folder it cannot open, not at every level
    // below it.
    ASSERT_EQ(source.left_out.size(), 2u);
    // The first folder too long to open, with every level above it entered.
    const std::string& too_deep = source.left_out[0].path;
    EXPECT_EQ(source.left_out[0].error, ErrorFromErrno(ENAMETOOLONG)) << too_deep;
    // The reported path has reached the limit but is less than one level past it, so it is the
    // first level that failed, not a deeper one.
    EXPECT_GE(too_deep.size(), size_t{PATH_MAX});
    EXPECT_LT(too_deep.size(), size_t{PATH_MAX} + DeepFolders::kName.size() + 1);
    EXPECT_EQ(source.left_out[1].path, root + "/loop");
    EXPECT_EQ(source.left_out[1].error, ErrorFromErrno(ELOOP));
}

}  // namespace
}  // namespace kv
