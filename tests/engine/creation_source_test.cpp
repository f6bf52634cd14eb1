#include "engine/creation_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace kv {
namespace {

void WriteFile(const std::string& path, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

std::vector<std::string> Paths(const CreationSource& source) {
    std::vector<std::string> paths;
    for (const FileStorageEntry& file : source.layout.files)
        paths.push_back(file.path);
    return paths;
}

TEST(CreationSourceTest, ListsAFolderDepthFirstInByteOrder) {
    test::TempDir dir;
    const std::string root = dir / "share";
    for (const char* name : {"b", "a/z", "a/b", "B", "_x", ".hidden", "\xc3\xa4", "a/c/d"})
        WriteFile(root + "/" + name, 3);
    std::filesystem::create_directories(root + "/empty/inner");

    const CreationSource source = ListCreationSource(root + "//", nullptr);
    ASSERT_EQ(source.status, CreationSourceStatus::kOk);
    EXPECT_EQ(Paths(source), (std::vector<std::string>{".hidden", "B", "_x", "a/b", "a/c/d", "a/z",
                                                       "b", "\xc3\xa4"}));
    EXPECT_EQ(source.layout.name, "share");
    EXPECT_EQ(source.layout.base_directory, root);
    EXPECT_TRUE(source.layout.multi_file);
    EXPECT_EQ(source.total_size, 24u);
}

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

    EXPECT_EQ(CheckCreationPath(""), "Please enter the name of a file or directory.");
    EXPECT_EQ(CheckCreationPath(dir / "nothing"),
              "The file or directory '" + (dir / "nothing") +
                  "' cannot be found. Please enter a different filename.");
    EXPECT_EQ(CheckCreationPath(dir.path()), "");

    struct Case {
        std::string path;
        const char* text;
    };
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
    EXPECT_EQ(ListCreationSource(dir / "gone", nullptr).status, CreationSourceStatus::kUnusable);
}

TEST(CreationSourceTest, AsksOnceBeyondAThousandFiles) {
    test::TempDir dir;
    for (int i = 0; i < 1000; ++i)
        WriteFile(dir / ("many/f" + std::to_string(i)), 1);
    int asked = 0;
    auto answer = [&](bool go_on) {
        return [&asked, go_on] {
            ++asked;
            return go_on;
        };
    };
    EXPECT_EQ(ListCreationSource(dir / "many", answer(true)).layout.files.size(), 1000u);
    EXPECT_EQ(asked, 0);

    for (int i = 1000; i < 1010; ++i)
        WriteFile(dir / ("many/g" + std::to_string(i)), 1);
    EXPECT_EQ(ListCreationSource(dir / "many", answer(false)).status,
              CreationSourceStatus::kAbandoned);
    EXPECT_EQ(asked, 1);
    const CreationSource all = ListCreationSource(dir / "many", answer(true));
    EXPECT_EQ(all.status, CreationSourceStatus::kOk);
    EXPECT_EQ(all.layout.files.size(), 1010u);
    EXPECT_EQ(asked, 2);
}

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
    EXPECT_EQ(source.total_size, 12u);
}

}  // namespace
}  // namespace kv
