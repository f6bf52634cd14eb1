/*
 * Tests FileStorage, which lays a torrent's byte stream over files under a base folder and reads,
 * writes, checks, deletes and moves them. The helpers build multi-file or single-file layouts and
 * push pattern bytes through Transfer, so any stored range can be compared with PatternBytes at
 * the same stream offset. The cases cover how files get created and sized on first write,
 * reservation versus sparse files, the error codes and the text left for TakeErrorText, where the
 * data folder is chosen, how unsafe names and links are contained, and what deleting or moving
 * leaves behind. Tests that need a second file system or a loop-mounted image skip without one.
 */
#include "storage/file_storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "os/file_ops.h"
#include "storage/part_file.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using test::Exists;
using test::PatternBytes;
using test::ReadFileBytes;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileBytes;

// The torrent's name is its folder's unless given: a different one makes `base` a folder
// of the user's that held the data.
std::unique_ptr<FileStorage> MultiFile(const std::string& base,
                                       std::vector<std::pair<std::string, uint64_t>> files,
                                       const std::string& name = std::string()) {
    FileStorageLayout layout;
    layout.base_directory = base;
    // With no name given, the name is whatever follows the last '/': "/tmp/x/T" gives "T". A base
    // with no '/' gives the whole string, since npos + 1 wraps to 0, so an empty base gives an
    // empty name.
    layout.name = name.empty() ? base.substr(base.find_last_of('/') + 1) : name;
    layout.multi_file = true;
    // 32768 is the piece length the DataPresent calls below pass, so a one-byte bitfield covers
    // every layout these tests build.
    layout.piece_length = 32768;
    for (auto& [path, size] : files)
        layout.files.push_back({path, {}, size});
    return std::make_unique<FileStorage>(layout);
}

// No name and no multi_file flag are set, so the one file sits directly in the given folder.
std::unique_ptr<FileStorage> SingleFile(const std::string& folder, const std::string& name,
                                        uint64_t size) {
    FileStorageLayout layout;
    layout.base_directory = folder;
    layout.files.push_back({name, {}, size});
    return std::make_unique<FileStorage>(layout);
}

ErrorCode Write(FileStorage& s, const DiskConfig& config, uint64_t offset, size_t length) {
    // Each byte is derived from its stream offset, so a check can compare any sub-range against
    // PatternBytes(offset, length) without keeping the written data.
    std::vector<uint8_t> data = PatternBytes(offset, length);
    return s.Transfer(config, DiskRequestKind::Write, offset, static_cast<uint32_t>(length), data,
                      nullptr);
}

ErrorCode Read(FileStorage& s, const DiskConfig& config, uint64_t offset, size_t length,
               std::vector<uint8_t>* out) {
    // The vector is cleared so that afterwards it holds only what this read delivered; the tests
    // compare it with the exact expected range.
    out->clear();
    return s.Transfer(config, DiskRequestKind::Read, offset, static_cast<uint32_t>(length), *out,
                      nullptr);
}

// Checks that the stream is built from plain inputs: offsets accumulate over the sizes, empty
// files take the offset of whatever follows them, and the folder name is derived from the
// torrent's name.
TEST(FileStorageTest, BuildsTheByteStreamFromPlainInputs) {
    FileStorageLayout layout;
    layout.name = "  My Show\t";
    layout.multi_file = true;
    layout.files.push_back({"", {"Season 1", "e01.mkv"}, 100});
    layout.files.push_back({"extra/notes.txt", {}, 0});
    layout.files.push_back({"e02.mkv", {}, 50});
    FileStorage s(layout);
    // Files of 100, 0 and 50 bytes: the empty one and e02.mkv both start at 100, and the total is
    // 150.
    ASSERT_EQ(s.file_count(), 3u);
    EXPECT_EQ(s.files()[0].path, "Season 1/e01.mkv");
    EXPECT_EQ(s.files()[1].offset, 100u);
    EXPECT_EQ(s.files()[2].offset, 100u);
    EXPECT_EQ(s.total_size(), 150u);
    EXPECT_EQ(s.files()[0].priority, 8);
    EXPECT_EQ(s.name(), "  My Show\t");
    // The name is kept as given, while the folder made from it has the surrounding spaces and the
    // tab trimmed.
    EXPECT_EQ(s.base_directory(), "My Show");

    // A default storage turned single-file takes its name from its only file and has no base
    // folder of its own.
    FileStorage single;
    single.AddFile("movie.iso", 7);
    single.SetSingleFile();
    EXPECT_FALSE(single.multi_file());
    EXPECT_EQ(single.name(), "movie.iso");
    EXPECT_EQ(single.base_directory(), "");
}

TEST(FileStorageTest, StraddlingBlockGoesToEachFileAndCreatesTheEmptyOneBetween) {
    TempDir dir;
    DiskConfig config;
    // The block 4..19 covers a.bin bytes 4..9 (6 bytes), the empty file at offset 10, and c.bin
    // bytes 0..9 (stream 10..19).
    auto s = MultiFile(dir / "T", {{"a.bin", 10}, {"sub/empty", 0}, {"sub/deep/c.bin", 20}});
    ASSERT_EQ(Write(*s, config, 4, 16), kErrSuccess);

    // Each file has its final length from the first write, and its part of the block.
    std::vector<uint8_t> a = ReadFileBytes(dir / "T/a.bin");
    std::vector<uint8_t> c = ReadFileBytes(dir / "T/sub/deep/c.bin");
    ASSERT_EQ(a.size(), 10u);
    ASSERT_EQ(c.size(), 20u);
    // a.bin's tail holds stream bytes 4..9, and c.bin's first ten bytes hold stream bytes 10..19.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 4, a.end()), PatternBytes(4, 6));
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 10), PatternBytes(10, 10));
    EXPECT_TRUE(Exists(dir / "T/sub/empty"));
    EXPECT_EQ(PathSize(dir / "T/sub/empty"), 0u);

    std::vector<uint8_t> back;
    ASSERT_EQ(Read(*s, config, 4, 16, &back), kErrSuccess);
    EXPECT_EQ(back, PatternBytes(4, 16));

    // Reading passes through the empty file, so it has to exist.
    s->CloseAllHandles();
    // The handles are closed first so that the next read has to reopen each file and notices the
    // deleted one.
    ASSERT_EQ(DeleteFile(dir / "T/sub/empty"), kErrSuccess);
    EXPECT_EQ(Read(*s, config, 4, 16, &back), kErrFileNotFound);
    // The failure names the file it happened to, after its cause.
    EXPECT_EQ(s->TakeErrorText(), "No such file or directory: " + (dir / "T/sub/empty"));
    // A read that ends exactly at a file's end does not need the empty file after it.
    EXPECT_EQ(Read(*s, config, 0, 10, &back), kErrSuccess);
}

// Checks that the first write truncates a longer file to its stated size, and that a file shorter
// than the bytes asked for reads as kErrNotFound rather than as short data.
TEST(FileStorageTest, FirstWriteCutsALongerFileAndShortDataReadsAsNotFound) {
    TempDir dir;
    DiskConfig config;
    auto s = MultiFile(dir / "T", {{"a", 10}, {"b", 10}});
    ASSERT_EQ(CreateDirectories(dir / "T"), kErrSuccess);
    WriteFileBytes(dir / "T/a", std::string(100, 'x'));
    WriteFileBytes(dir / "T/b", "short");

    std::vector<uint8_t> back;
    EXPECT_EQ(Read(*s, config, 10, 10, &back), kErrNotFound);  // b holds 5 of 10 bytes

    // Writing the first byte of a cuts it from 100 bytes to 10; the other nine 'x' bytes stay as
    // they were.
    ASSERT_EQ(Write(*s, config, 0, 1), kErrSuccess);
    EXPECT_EQ(PathSize(dir / "T/a"), 10u);
    EXPECT_EQ(ReadFileText(dir / "T/a").substr(1), std::string(9, 'x'));

    // A read handle is reopened for writing, and the write sizes the file.
    ASSERT_EQ(Write(*s, config, 12, 2), kErrSuccess);
    EXPECT_EQ(PathSize(dir / "T/b"), 10u);
    EXPECT_TRUE(s->files()[1].writable);

    // 5 + 20 = 25 runs past the 20-byte stream.
    EXPECT_EQ(Read(*s, config, 5, 20, &back), kErrInvalidParameter);  // past the end
}

TEST(FileStorageTest, NewFilesAreReservedUnlessSparseFilesAreWanted) {
    TempDir dir;
    // 8 MiB; writing only the last byte means any block held beyond that one comes from reserving
    // the file, not from data.
    constexpr uint64_t kSize = 8 << 20;
    for (bool sparse : {false, true}) {
        DiskConfig config;
        config.diskio_sparse_files = sparse;
        const std::string name = sparse ? "sparse" : "reserved";
        auto s = SingleFile(dir.path(), name, kSize);
        ASSERT_EQ(Write(*s, config, kSize - 1, 1), kErrSuccess);
        EXPECT_EQ(PathSize(dir / name), kSize);
        if (sparse) {
            // A sparse file holds little more than the one written block, so half the size is a
            // loose bound.
            EXPECT_LT(test::AllocatedBytes(dir / name), kSize / 2) << name;
        } else {
            EXPECT_GE(test::AllocatedBytes(dir / name), kSize) << name;
        }
    }
}

TEST(FileStorageTest, FullDiskOnFirstWriteFailsWithDiskFullAndKeepsNoHandle) {
    TempDir dir;
    DiskConfig config;
    auto s = SingleFile(dir.path(), "big", 4 << 20);
    // A file-size limit stands in for a full disk: growing past it fails like ENOSPC.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored because its default action ends the process; ignored, the write that
    // crosses the limit fails with an error instead.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ErrorCode code = Write(*s, config, 0, 16);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(code, kErrDiskFull);
    // After the failure no open handle is left on the file.
    EXPECT_FALSE(s->files()[0].handle);
}

TEST(FileStorageTest, LooksLikeExistingDataScoresFilesBySize) {
    TempDir dir;
    // An empty base gives an empty name; only the file sizes and the folder passed to
    // LooksLikeExistingData matter here.
    auto s = MultiFile("", {{"a", 100000}, {"b", 100000}, {"c", 100}, {"d", 100}, {"e", 100}});
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, size_t>> present;
        bool expected;
    };
    // Two files that match exactly are accepted, while four files with only one large match are
    // not, so the case counts the matching sizes rather than the number of files present.
    const Case cases[] = {
        {"two exact big files", {{"a", 100000}, {"b", 100000}}, true},
        {"one big and three small", {{"a", 100000}, {"c", 100}, {"d", 100}, {"e", 100}}, false},
        {"big files of the wrong size", {{"a", 99999}, {"b", 5}}, false},
        {"nothing", {}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own numbered folder so that files from one case cannot count for the
        // next.
        const std::string d = dir / std::to_string(n++);
        ASSERT_EQ(CreateDirectories(d), kErrSuccess);
        for (auto& [name, size] : c.present)
            WriteFileBytes(d + "/" + name, std::string(size, 'z'));
        EXPECT_EQ(s->LooksLikeExistingData(d), c.expected) << c.name;
    }
}

TEST(FileStorageTest, ChooseLocationAndSetDataPath) {
    TempDir dir;
    {
        auto s = MultiFile("", {{"x", 100000}, {"y", 100000}});
        s->SetMultiFileName("Show");
        // The torrent's name is appended to the chosen folder.
        s->ChooseLocation("/data/downloads");
        EXPECT_EQ(s->base_directory(), "/data/downloads/Show");
    }
    {
        auto s = MultiFile("", {{"x", 100000}});
        s->SetMultiFileName("Show");
        // A folder whose last part matches the name apart from letter case is taken as the
        // torrent's own folder and nothing is appended.
        s->ChooseLocation("/data/SHOW");  // the torrent's own folder, in other case
        EXPECT_EQ(s->base_directory(), "/data/SHOW");
    }
    {
        // A folder that holds the data under another name is used as it is.
        auto s = MultiFile("", {{"x", 100000}, {"y", 100000}});
        s->SetMultiFileName("Show");
        ASSERT_EQ(CreateDirectories(dir / "renamed"), kErrSuccess);
        WriteFileBytes(dir / "renamed/x", std::string(100000, 'a'));
        WriteFileBytes(dir / "renamed/y", std::string(100000, 'a'));
        // Both files are present there at their full sizes, so the folder itself becomes the base.
        s->ChooseLocation(dir / "renamed");
        EXPECT_EQ(s->base_directory(), dir / "renamed");
        // SetDataPath replaces the base outright, whatever ChooseLocation picked.
        s->SetDataPath("/elsewhere/Show");
        EXPECT_EQ(s->base_directory(), "/elsewhere/Show");
    }
    {
        auto s = SingleFile("", "movie.iso", 10);
        s->ChooseLocation("/data");
        EXPECT_EQ(s->FullPath(0), "/data/movie.iso");
        // For a single file, SetDataPath splits the path into the folder and a new file name.
        s->SetDataPath("/done/film.iso");
        EXPECT_EQ(s->base_directory(), "/done");
        EXPECT_EQ(s->FullPath(0), "/done/film.iso");
        s->SetDataPath("/root.iso");
        // A file directly under the root still resolves to a path with a single leading '/'.
        EXPECT_EQ(s->FullPath(0), "/root.iso");
    }
}

TEST(FileStorageTest, HostileNamesNeverMakeTheDownloadFolderOrItsParentTheTorrentsFolder) {
    DiskConfig config;
    // Names made only of dots and whitespace, or empty, must not give a folder of "." or "..",
    // which would be the download folder itself or its parent.
    for (const char* name : {" .. ", " . ", "   ", "\t..\t", "..", ""}) {
        SCOPED_TRACE(std::string("name '") + name + "'");
        TempDir dir;
        ASSERT_EQ(CreateDirectories(dir / "Downloads"), kErrSuccess);
        WriteFileBytes(dir / "Downloads/mine.txt", "mine");
        auto s = MultiFile("", {{".bashrc", 4}, {"sub/x", 4}});
        s->SetMultiFileName(name);
        // Each of these names becomes "_", so the files land in a new subfolder of the download
        // folder.
        EXPECT_EQ(s->base_directory(), "_");
        s->ChooseLocation(dir / "Downloads");
        EXPECT_EQ(s->base_directory(), dir / "Downloads/_");
        ASSERT_EQ(Write(*s, config, 0, 8), kErrSuccess);
        EXPECT_TRUE(Exists(dir / "Downloads/_/.bashrc"));
        EXPECT_FALSE(Exists(dir / ".bashrc"));
        EXPECT_FALSE(Exists(dir / "Downloads/.bashrc"));
        // Deleting removes the "_" folder it made but leaves the user's file next to it untouched.
        s->DeleteFiles();
        EXPECT_FALSE(Exists(dir / "Downloads/_"));
        EXPECT_EQ(ReadFileText(dir / "Downloads/mine.txt"), "mine");
    }
}

TEST(FileStorageTest, ALinkInsideTheTorrentsFolderCannotLeadReadsWritesOrDeletesOut) {
    TempDir dir;
    DiskConfig config;
    ASSERT_EQ(CreateDirectories(dir / "T"), kErrSuccess);
    ASSERT_EQ(CreateDirectories(dir / "outside"), kErrSuccess);
    WriteFileBytes(dir / "outside/x", "keep");
    // T/sub is a link to a folder outside T, so the file sub/x would resolve to outside/x.
    ASSERT_EQ(::symlink("../outside", (dir / "T/sub").c_str()), 0);
    auto s = MultiFile(dir / "T", {{"a", 4}, {"sub/x", 4}});
    // The 8-byte write also covers sub/x, so the whole write is refused.
    EXPECT_EQ(Write(*s, config, 0, 8), kErrAccessDenied);
    std::vector<uint8_t> back;
    EXPECT_EQ(Read(*s, config, 4, 4, &back), kErrAccessDenied);
    // One piece of 32768 bytes covers both files, and it reads as absent rather than being checked
    // through the link.
    EXPECT_FALSE(s->DataPresent(std::vector<uint8_t>{0x01}, 32768));
    s->DeleteFiles();
    EXPECT_EQ(ReadFileText(dir / "outside/x"), "keep");
}

TEST(FileStorageTest, PathsLongerThanPathMaxAreWrittenReadAndDeleted) {
    TempDir dir;
    DiskConfig config;
    std::string deep;
    // Twenty components of 250 characters make a path of over 5000 bytes, well past the usual
    // 4096-byte PATH_MAX.
    for (int i = 0; i < 20; ++i)
        deep += std::string(250, static_cast<char>('a' + i)) + "/";
    auto s = MultiFile(dir / "T", {{deep + "x.bin", 6}, {"y.bin", 4}});
    ASSERT_EQ(Write(*s, config, 0, 10), kErrSuccess);
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(*s, config, 0, 10, &back), kErrSuccess);
    EXPECT_EQ(back, PatternBytes(0, 10));
    const uint8_t all[1] = {0x01};
    // The one piece covers all 10 bytes, and both files must be found even though one of them has
    // the long path.
    EXPECT_TRUE(s->DataPresent(all, 32768));
    s->DeleteFiles();
    EXPECT_FALSE(Exists(dir / "T"));
}

TEST(FileStorageTest, DataPresentNeedsTheBytesOfEveryHadPiece) {
    TempDir dir;
    // Pieces of 100 bytes over files of 150, 0 and 150 bytes: piece 1 straddles a and c.
    auto s = MultiFile(dir / "T", {{"a", 150}, {"empty", 0}, {"c", 150}});
    ASSERT_EQ(CreateDirectories(dir / "T"), kErrSuccess);
    // Piece i is marked by bit value 1 << i in the byte, as these tests use the bitfield.
    const uint8_t none[1] = {0};
    const uint8_t piece0[1] = {0x01};
    const uint8_t piece1[1] = {0x02};
    const uint8_t piece2[1] = {0x04};
    // With no piece had, nothing needs to exist on disk.
    EXPECT_TRUE(s->DataPresent(none, 100));
    EXPECT_FALSE(s->DataPresent(piece0, 100));
    WriteFileBytes(dir / "T/a", std::string(100, 'a'));
    // Piece 0 is bytes 0..99, all inside a, so 100 bytes of a are enough.
    EXPECT_TRUE(s->DataPresent(piece0, 100));
    EXPECT_FALSE(s->DataPresent(piece1, 100));            // needs all of a and 50 bytes of c
    EXPECT_EQ(s->MissingData(piece1, 100), dir / "T/a");  // named for the user
    WriteFileBytes(dir / "T/a", std::string(150, 'a'));
    // Piece 1 is bytes 100..199: a's bytes 100..149 and c's bytes 0..49; the empty file between
    // them is not needed.
    WriteFileBytes(dir / "T/c", std::string(50, 'c'));
    EXPECT_TRUE(s->DataPresent(piece1, 100));
    // Piece 2 is bytes 200..299, which are c's bytes 50..149, and c holds only 50 bytes.
    EXPECT_FALSE(s->DataPresent(piece2, 100));
    // A file kept in the part file needs the part file instead.
    s->files()[2].in_part_file = true;
    EXPECT_EQ(s->MissingData(piece2, 100), s->PartFilePath());
    WriteFileBytes(s->PartFilePath(), "");
    // Even an empty part file is enough for a piece whose file is kept there.
    EXPECT_TRUE(s->DataPresent(piece2, 100));
}

TEST(FileStorageTest, AnyFileExists) {
    TempDir dir;
    auto s = MultiFile(dir / "T", {{"a", 1}, {"b/c", 1}});
    // No file of the torrent exists yet.
    EXPECT_FALSE(s->AnyFileExists());
    ASSERT_EQ(CreateDirectories(dir / "T/b"), kErrSuccess);
    WriteFileBytes(dir / "T/b/c", "x");
    // One existing file of the two is enough, even one in a subfolder.
    EXPECT_TRUE(s->AnyFileExists());
}

TEST(FileStorageTest, DeleteFilesRemovesEmptiedDirectoriesButKeepsForeignFilesAndPartFile) {
    TempDir dir;
    DiskConfig config;
    auto s = MultiFile(dir / "T", {{"a", 4}, {"x/y/b", 4}, {"x/z/c", 4}, {"keep/d", 4}});
    // All four 4-byte files are written, so every folder the layout needs is created.
    ASSERT_EQ(Write(*s, config, 0, 16), kErrSuccess);
    WriteFileBytes(dir / "T/keep/user.txt", "mine");
    s->DeleteFiles();
    EXPECT_FALSE(Exists(dir / "T/a"));
    // x/y and x/z are both emptied, so they and x are removed.
    EXPECT_FALSE(Exists(dir / "T/x"));
    // keep still holds the user's file, so it stays and only d goes.
    EXPECT_TRUE(Exists(dir / "T/keep/user.txt"));
    EXPECT_FALSE(Exists(dir / "T/keep/d"));

    auto empty_after = MultiFile(dir / "U", {{"a", 4}, {"sub/b", 4}});
    ASSERT_EQ(Write(*empty_after, config, 0, 8), kErrSuccess);
    empty_after->DeleteFiles();
    EXPECT_FALSE(Exists(dir / "U"));  // the torrent's own folder goes when it ends up empty

    auto with_part = MultiFile(dir / "V", {{"a", 4}});
    ASSERT_EQ(Write(*with_part, config, 0, 4), kErrSuccess);
    // An empty part file is written where the storage names it, then DeleteFiles is expected to
    // leave it in place.
    WriteFileBytes(with_part->PartFilePath(), "");
    with_part->DeleteFiles();
    EXPECT_TRUE(Exists(with_part->PartFilePath()));
}

TEST(FileStorageTest, DeletingASingleFileTorrentKeepsTheUsersFolder) {
    TempDir dir;
    DiskConfig config;
    ASSERT_EQ(CreateDirectories(dir / "Downloads"), kErrSuccess);
    auto s = SingleFile(dir / "Downloads", "movie.iso", 8);
    ASSERT_EQ(Write(*s, config, 0, 8), kErrSuccess);
    s->DeleteFiles();
    EXPECT_FALSE(Exists(dir / "Downloads/movie.iso"));
    // A single file's folder is the user's own, so it is never removed after the file goes.
    EXPECT_TRUE(Exists(dir / "Downloads"));
}

TEST(FileStorageTest, MoveNeverReplacesAnExistingTarget) {
    TempDir dir;
    DiskConfig config;
    auto multi = MultiFile(dir / "T", {{"a", 4}, {"sub/b", 4}});
    ASSERT_EQ(Write(*multi, config, 0, 8), kErrSuccess);
    ASSERT_EQ(CreateDirectories(dir / "done/T"), kErrSuccess);  // an empty folder in the way
    // An empty folder at the target is still refused, and both the source and the target stay as
    // they were.
    EXPECT_EQ(multi->MoveData(dir / "done/T"), kErrAlreadyExists);
    EXPECT_TRUE(Exists(dir / "T/sub/b"));
    EXPECT_TRUE(Exists(dir / "done/T"));
    WriteFileBytes(dir / "done/T/user.txt", "mine");  // now a non-empty one
    EXPECT_NE(multi->MoveData(dir / "done/T"), kErrSuccess);
    EXPECT_EQ(ReadFileText(dir / "done/T/user.txt"), "mine");
    // A target whose parent folder does not exist gives kErrPathNotFound.
    EXPECT_EQ(multi->MoveData(dir / "elsewhere/T"), kErrPathNotFound);

    ASSERT_EQ(multi->MoveData(dir / "done/T2"), kErrSuccess);
    // The test points the storage at the new place itself before reading the data back from it.
    multi->SetDataPath(dir / "done/T2");
    std::vector<uint8_t> back;
    ASSERT_EQ(Read(*multi, config, 0, 8, &back), kErrSuccess);
    EXPECT_EQ(back, PatternBytes(0, 8));

    auto single = SingleFile(dir.path(), "movie.iso", 8);
    ASSERT_EQ(Write(*single, config, 0, 8), kErrSuccess);
    WriteFileBytes(dir / "done/movie.iso", "precious");
    // A file already at the target is refused and keeps its contents; the source stays.
    EXPECT_EQ(single->MoveData(dir / "done/movie.iso"), kErrAlreadyExists);
    EXPECT_EQ(ReadFileText(dir / "done/movie.iso"), "precious");
    EXPECT_TRUE(Exists(dir / "movie.iso"));

    // Saved under another name: the move takes the file the torrent really uses.
    single->SetDataPath(dir / "renamed.iso");
    // The file is renamed on disk to match the path given to SetDataPath, so the move must start
    // from the renamed file.
    ASSERT_EQ(MovePath(dir / "movie.iso", dir / "renamed.iso"), kErrSuccess);
    EXPECT_EQ(single->MoveData(dir / "done/final.iso"), kErrSuccess);
    EXPECT_EQ(ReadFileBytes(dir / "done/final.iso"), PatternBytes(0, 8));
}

TEST(FileStorageTest, MoveToAnotherFileSystemCopiesAFileButRefusesADirectory) {
    TempDir dir;
    struct stat here {
    }, there{};
    // /dev/shm counts as a second file system only if its device id differs from the temp
    // folder's.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    std::string other = "/dev/shm/kavolin-test-XXXXXX";
    // mkdtemp replaces the X's in the string with the name of the folder it creates.
    ASSERT_NE(::mkdtemp(other.data()), nullptr);
    DiskConfig config;

    auto single = SingleFile(dir.path(), "movie.iso", 1000);
    ASSERT_EQ(Write(*single, config, 0, 1000), kErrSuccess);
    // A single file moved across file systems is copied and then removed at its source.
    EXPECT_EQ(single->MoveData(other + "/movie.iso"), kErrSuccess);
    EXPECT_FALSE(Exists(dir / "movie.iso"));
    EXPECT_EQ(ReadFileBytes(other + "/movie.iso"), PatternBytes(0, 1000));
    WriteFileBytes(dir / "again.iso", "new");
    // Moving onto an existing file across file systems is refused as well, and the copied file
    // stays intact.
    EXPECT_EQ(MovePath(dir / "again.iso", other + "/movie.iso"), kErrAlreadyExists);
    EXPECT_EQ(ReadFileBytes(other + "/movie.iso"), PatternBytes(0, 1000));

    auto multi = MultiFile(dir / "T", {{"a", 4}});
    ASSERT_EQ(Write(*multi, config, 0, 4), kErrSuccess);
    // A folder is refused across file systems, and nothing is left behind at the target.
    EXPECT_EQ(multi->MoveData(other + "/T"), kErrNotSameDevice);
    EXPECT_TRUE(Exists(dir / "T/a"));
    EXPECT_FALSE(Exists(other + "/T"));

    std::error_code ec;
    // Cleanup takes an error code so that a failure to remove does not throw.
    std::filesystem::remove_all(other, ec);
}

TEST(FileStorageTest, AllocateCreatesEveryFileAtFullSizeExceptPartFileOnes) {
    TempDir dir;
    DiskConfig config;
    auto s = MultiFile(dir / "T", {{"a", 1000}, {"skipped", 500}, {"sub/c", 0}});
    // A file kept in the part file gets no file of its own.
    s->files()[1].in_part_file = true;
    // Every other file is created at its full size, the zero-sized one included, and no handle
    // stays open afterwards.
    ASSERT_EQ(s->Allocate(config), kErrSuccess);
    EXPECT_EQ(PathSize(dir / "T/a"), 1000u);
    EXPECT_EQ(PathSize(dir / "T/sub/c"), 0u);
    EXPECT_FALSE(Exists(dir / "T/skipped"));
    EXPECT_FALSE(s->files()[0].handle);
}

// No block passes through an empty file at the start, at the end or on a block boundary:
// the writes that begin or end there make it, so that reads across the boundary find it.
TEST(FileStorageTest, WritesCreateTheEmptyFilesWhereTheyBeginAndEnd) {
    TempDir dir;
    DiskConfig config;
    auto s =
        MultiFile(dir / "T", {{"first", 0}, {"a", 16384}, {"mid/x", 0}, {"b", 100}, {"last", 0}});
    // The write starts at "first" and ends exactly where mid/x begins, so both are made, but
    // "last" is not.
    ASSERT_EQ(Write(*s, config, 0, 16384), kErrSuccess);
    EXPECT_EQ(PathSize(dir / "T/first"), 0u);
    EXPECT_EQ(PathSize(dir / "T/mid/x"), 0u);
    EXPECT_FALSE(Exists(dir / "T/last"));
    // This write covers b's bytes 50..99 and ends at 16484, where "last" sits.
    ASSERT_EQ(Write(*s, config, 16384 + 50, 50), kErrSuccess);
    EXPECT_EQ(PathSize(dir / "T/last"), 0u);
    std::vector<uint8_t> back;
    // The full 16484-byte read passes every empty file, so all three must exist by now.
    EXPECT_EQ(Read(*s, config, 0, 16384 + 100, &back), kErrSuccess);
}

TEST(FileStorageTest, CreateEmptyFilesMakesTheMissingWantedOnesOnly) {
    TempDir dir;
    DiskConfig config;
    auto s = MultiFile(
        dir / "T",
        {{"first", 0}, {"a", 10}, {"sub/x", 0}, {"skipped", 0}, {"in-part-file", 0}, {"kept", 0}});
    // Priority 0 marks a file as not wanted.
    s->files()[3].priority = 0;
    s->files()[4].in_part_file = true;
    ASSERT_EQ(CreateDirectories(dir / "T"), kErrSuccess);
    WriteFileBytes(dir / "T/kept", "user");
    // Only the wanted empty files not kept in the part file are made, and one that already exists
    // is left as it is.
    ASSERT_EQ(s->CreateEmptyFiles(config), kErrSuccess);
    EXPECT_EQ(PathSize(dir / "T/first"), 0u);
    EXPECT_EQ(PathSize(dir / "T/sub/x"), 0u);
    EXPECT_FALSE(Exists(dir / "T/a"));  // files with data come from their blocks
    EXPECT_FALSE(Exists(dir / "T/skipped"));
    EXPECT_FALSE(Exists(dir / "T/in-part-file"));
    EXPECT_EQ(ReadFileText(dir / "T/kept"), "user");  // something already there stays
    EXPECT_FALSE(s->files()[0].handle);

    // A folder where an empty file belongs is an error, as it is for a file with data.
    ASSERT_EQ(CreateDirectories(dir / "U/first"), kErrSuccess);
    auto clash = MultiFile(dir / "U", {{"first", 0}, {"a", 10}});
    // A folder where the empty file belongs fails with the same error a file with data would get.
    EXPECT_EQ(clash->CreateEmptyFiles(config), ErrorFromErrno(EISDIR));
}

// The free space is staged through the probe; the real disk has room either way.
TEST(FileStorageTest, ReservationThatDoesNotFitIsRefusedWithBothSizes) {
    TempDir dir;
    constexpr uint64_t kSize = 4 << 20;
    DiskConfig config;
    auto s = SingleFile(dir.path(), "big", kSize);
    // The probe reports only 1000 bytes free against a 4 MiB file.
    s->free_space_probe = [](const FileHandle&) -> std::optional<uint64_t> { return 1000; };
    EXPECT_EQ(Write(*s, config, 0, 16), kErrNotEnoughSpace);
    // 4 << 20 bytes is reported as "4.0 MB", with the free bytes, then the file's path.
    EXPECT_EQ(s->TakeErrorText(),
              "Not enough free space: needs 4.0 MB, 1000 bytes free: " + (dir / "big"));
    EXPECT_EQ(s->TakeErrorText(), "");  // handed on once
    // The refused file keeps length 0 with no blocks allocated, and no handle stays open.
    EXPECT_EQ(PathSize(dir / "big"), 0u);
    EXPECT_EQ(test::AllocatedBytes(dir / "big"), 0u);
    EXPECT_FALSE(s->files()[0].handle);

    // Sparse files take their blocks as they are written, so nothing is refused up front.
    config.diskio_sparse_files = true;
    // With sparse files no reservation is made, so the same write passes even though the probe
    // still reports 1000 bytes.
    EXPECT_EQ(Write(*s, config, 0, 16), kErrSuccess);
    EXPECT_EQ(PathSize(dir / "big"), kSize);

    // Blocks the file already holds need no new room.
    s->CloseAllHandles();
    config.diskio_sparse_files = false;
    auto grown = SingleFile(dir.path(), "grown", 1 << 20);
    // The file on disk is 1 MiB; the layout says 10 bytes less, so sizing it only shortens it.
    WriteFileBytes(dir / "grown", std::string(1 << 20, 'x'));  // too long, and all blocks held
    grown->files()[0].size = (1 << 20) - 10;
    grown->free_space_probe = [](const FileHandle&) -> std::optional<uint64_t> { return 0; };
    // With a probe that reports no free space at all, the write still passes, because blocks the
    // file already holds need no new room.
    EXPECT_EQ(Write(*grown, config, 0, 16), kErrSuccess);
}

// An 8 MiB ext4 file system of the test's own, on a loop device (needs root and mkfs.ext4;
// the test skips without them).
class SmallFileSystem {
  public:
    // Each setup step returns early on failure and leaves mounted_ false, which makes the test
    // skip rather than fail.
    explicit SmallFileSystem(const std::string& dir)
        : image_(dir + "/fs.img"), mount_point_(dir + "/fs") {
        if (CreateDirectories(mount_point_) != kErrSuccess) return;
        {
            FileHandle image = FileOpen(image_, FileMode::kCreateTruncate);
            // The image is 8 MiB, created empty and set to that length before mkfs runs on it.
            if (!image || FileSetLength(image, 8 << 20) != kErrSuccess) return;
        }
        // -F lets mkfs.ext4 format a regular file rather than a device; -q keeps it quiet.
        if (Run("mkfs.ext4 -q -F " + image_) != 0) return;
        mounted_ = Run("mount -o loop " + image_ + " " + mount_point_) == 0;
    }
    ~SmallFileSystem() {
        // Only a file system this object mounted is unmounted.
        if (mounted_) (void)Run("umount " + mount_point_);
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return mount_point_; }
    uint64_t FreeBytes() const {
        struct statvfs vfs {};
        if (::statvfs(mount_point_.c_str(), &vfs) != 0) return 0;
        // f_bavail times f_frsize is the space free to unprivileged users, in bytes.
        return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }

  private:
    static int Run(const std::string& command) {
        // All output is discarded; the return value is std::system's raw status, and zero means
        // success.
        return std::system((command + " >/dev/null 2>&1").c_str());
    }
    std::string image_;
    std::string mount_point_;
    bool mounted_ = false;
};

TEST(FileStorageTest, ReservingOnARealSmallDiskRefusesOrGivesBack) {
    TempDir dir;
    SmallFileSystem fs(dir.path());
    if (!fs.mounted()) GTEST_SKIP() << "no small file system (needs root, a loop device, mkfs)";
    DiskConfig config;
    // 64 MiB cannot fit on an 8 MiB file system.
    auto s = SingleFile(fs.path(), "big", 64 << 20);
    const uint64_t free_before = fs.FreeBytes();
    ASSERT_GT(free_before, 1u << 20);
    EXPECT_EQ(Write(*s, config, 0, 16), kErrNotEnoughSpace);
    EXPECT_NE(s->TakeErrorText().find("needs 64.0 MB, "), std::string::npos);
    // The refusal comes before any block is taken, so the free space is unchanged.
    EXPECT_EQ(fs.FreeBytes(), free_before);

    // Space that goes while the reservation runs: what it took is given back.
    s->free_space_probe = [](const FileHandle&) -> std::optional<uint64_t> { return std::nullopt; };
    EXPECT_EQ(Write(*s, config, 0, 16), kErrDiskFull);
    // Whatever blocks the failed reservation took are expected back, and the file's length is 0
    // again.
    EXPECT_EQ(fs.FreeBytes(), free_before);
    EXPECT_EQ(PathSize(fs.path() + "/big"), 0u);
}

TEST(FileStorageTest, FailingToMakeAFolderReportsTheCause) {
    TempDir dir;
    DiskConfig config;
    // A file where a folder of the torrent belongs.
    ASSERT_EQ(CreateDirectories(dir / "T"), kErrSuccess);
    WriteFileBytes(dir / "T/sub", "user");
    auto file_in_way = MultiFile(dir / "T", {{"sub/a", 10}});
    // A file in the way of a folder gives kErrPathNotFound, and the text names the torrent file
    // that could not be made.
    EXPECT_EQ(Write(*file_in_way, config, 0, 10), kErrPathNotFound);
    EXPECT_EQ(file_in_way->TakeErrorText(), "Not a directory: " + (dir / "T/sub/a"));
    // A folder where a file of the torrent belongs.
    ASSERT_EQ(CreateDirectories(dir / "U/a"), kErrSuccess);
    auto folder_in_way = MultiFile(dir / "U", {{"a", 10}});
    // A folder in the way of a file gives the EISDIR code itself.
    EXPECT_EQ(Write(*folder_in_way, config, 0, 10), ErrorFromErrno(EISDIR));
    EXPECT_EQ(ErrorText(ErrorFromErrno(EISDIR)), "Is a directory");
    // A download folder the user may not write to.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(CreateDirectories(dir / "readonly"), kErrSuccess);
    ASSERT_EQ(::chmod((dir / "readonly").c_str(), 0555), 0);
    auto read_only = MultiFile(dir / "readonly/T", {{"a", 10}, {"sub/b", 10}});
    ErrorCode code = kErrSuccess;
    {
        // The ordinary user's scope covers only the write, so the checks run after it ends.
        test::ScopedOrdinaryUser user;
        code = Write(*read_only, config, 0, 20);
    }
    EXPECT_EQ(code, kErrAccessDenied);
    EXPECT_EQ(ErrorText(code), "Permission denied");
}

// The data was found in the user's download folder, which became the torrent's folder.
TEST(FileStorageTest, MovingDataFromTheUsersFolderTakesOnlyTheTorrentsFiles) {
    TempDir dir;
    DiskConfig config;
    // The name "Torrent" differs from the folder's last part, "Downloads", so the base is the
    // user's folder rather than the torrent's own.
    auto s = MultiFile(dir / "Downloads", {{"a", 4}, {"sub/b", 4}, {"deep/er/c", 4}}, "Torrent");
    ASSERT_FALSE(s->InOwnFolder());
    ASSERT_EQ(Write(*s, config, 0, 12), kErrSuccess);
    WriteFileBytes(dir / "Downloads/mine.txt", "mine");
    WriteFileBytes(dir / "Downloads/sub/notes.txt", "notes");
    ASSERT_EQ(CreateDirectories(dir / "done"), kErrSuccess);

    ASSERT_EQ(s->MoveData(dir / "done/Torrent"), kErrSuccess);
    EXPECT_EQ(ReadFileBytes(dir / "done/Torrent/a"), PatternBytes(0, 4));
    EXPECT_EQ(ReadFileBytes(dir / "done/Torrent/sub/b"), PatternBytes(4, 4));
    EXPECT_EQ(ReadFileBytes(dir / "done/Torrent/deep/er/c"), PatternBytes(8, 4));
    // Only the torrent's files move; the user's files stay, including one inside a folder the
    // torrent shares.
    EXPECT_EQ(ReadFileText(dir / "Downloads/mine.txt"), "mine");
    EXPECT_EQ(ReadFileText(dir / "Downloads/sub/notes.txt"), "notes");
    EXPECT_FALSE(Exists(dir / "Downloads/a"));
    // deep/er was made for the torrent and is emptied by the move, so it goes, while sub keeps
    // notes.txt and stays.
    EXPECT_FALSE(Exists(dir / "Downloads/deep"));  // made for the torrent, left empty

    // Emptied, the torrent's own folder goes too; the user's folder never does.
    s->SetDataPath(dir / "done/Torrent");
    // Now the folder's last part is the name, so it counts as the torrent's own folder.
    EXPECT_TRUE(s->InOwnFolder());
    ASSERT_EQ(s->MoveData(dir / "Torrent"), kErrSuccess);
    // The emptied own folder is removed after the move.
    EXPECT_FALSE(Exists(dir / "done/Torrent"));
    EXPECT_EQ(ReadFileBytes(dir / "Torrent/deep/er/c"), PatternBytes(8, 4));
    auto only = MultiFile(dir / "Mine", {{"sub/x", 4}}, "Torrent");
    ASSERT_EQ(Write(*only, config, 0, 4), kErrSuccess);
    ASSERT_EQ(only->MoveData(dir / "done/Torrent"), kErrSuccess);
    // Mine is the user's folder and stays; only its emptied subfolder sub goes.
    EXPECT_TRUE(Exists(dir / "Mine"));
    EXPECT_FALSE(Exists(dir / "Mine/sub"));
    // Deleting the data leaves the user's folder just the same.
    auto deleted = MultiFile(dir / "Mine", {{"sub/y", 4}}, "Torrent");
    ASSERT_EQ(Write(*deleted, config, 0, 4), kErrSuccess);
    deleted->DeleteFiles();
    EXPECT_FALSE(Exists(dir / "Mine/sub"));
    EXPECT_TRUE(Exists(dir / "Mine"));
}

TEST(FileStorageTest, MoveThatFailsPartWayPutsTheFilesBack) {
    TempDir dir;
    DiskConfig config;
    // a is moved before sub/b, so a failure on b leaves a already at the target.
    auto s = MultiFile(dir / "Downloads", {{"a", 4}, {"sub/b", 4}}, "Torrent");
    ASSERT_EQ(Write(*s, config, 0, 8), kErrSuccess);
    ASSERT_EQ(CreateDirectories(dir / "done"), kErrSuccess);
    for (const char* path : {"", "/Downloads", "/done"}) {
        // The folders are opened to 0777 so that the ordinary user can rename entries in them.
        ASSERT_EQ(::chmod((dir.path() + path).c_str(), 0777), 0) << path;
    }
    // b cannot leave its folder: the move stops there and a goes back.
    ASSERT_EQ(::chmod((dir / "Downloads/sub").c_str(), 0555), 0);
    ErrorCode code = kErrSuccess;
    {
        test::ScopedOrdinaryUser user;
        code = s->MoveData(dir / "done/Torrent");
    }
    // The move reports the access failure, and a is back in its old place with its data.
    EXPECT_EQ(code, kErrAccessDenied);
    EXPECT_EQ(ReadFileBytes(dir / "Downloads/a"), PatternBytes(0, 4));
    EXPECT_EQ(ReadFileBytes(dir / "Downloads/sub/b"), PatternBytes(4, 4));
    EXPECT_FALSE(Exists(dir / "done/Torrent"));
    // Write access is restored so that the temp folder can be removed.
    ASSERT_EQ(::chmod((dir / "Downloads/sub").c_str(), 0755), 0);
}

}  // namespace
}  // namespace kv
