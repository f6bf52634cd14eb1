#include "storage/part_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "os/file_ops.h"
#include "storage/file_storage.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using test::Exists;
using test::PatternBytes;
using test::ReadFileBytes;
using test::TempDir;

constexpr uint64_t kBlock = PartFile::kBlockSize;

uint32_t EntryAt(const std::vector<uint8_t>& file, uint64_t block) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | file[block * 4 + i];
    return v;
}

void PutEntry(std::string& file, uint64_t block, uint32_t slot) {
    for (int i = 0; i < 4; ++i)
        file[block * 4 + i] = static_cast<char>(slot >> (8 * i));
}

TEST(PartFileTest, NameIsTheTotalSizeInUpperCaseHex) {
    EXPECT_EQ(PartFile::FileName(0), "~KavolinPartFile_0.dat");
    EXPECT_EQ(PartFile::FileName(0x1234ABCDEFull), "~KavolinPartFile_1234ABCDEF.dat");
}

TEST(PartFileTest, BlocksTakeSlotsInOrderAtTheStatedPositions) {
    TempDir dir;
    const std::string path = dir / "sub/part.dat";
    constexpr uint64_t kTotal = 1000000;  // N = 16 blocks, a 64-byte table
    PartFile part;
    ASSERT_EQ(part.Open(path, kTotal), kErrSuccess);  // creates the directory too
    EXPECT_EQ(part.header_size(), 64u);

    std::vector<uint8_t> first = PatternBytes(100000, 100);
    ASSERT_EQ(part.Write(100000, first.data(), first.size()), kErrSuccess);
    std::vector<uint8_t> second = PatternBytes(kBlock - 6, 12);  // blocks 0 and 1
    ASSERT_EQ(part.Write(kBlock - 6, second.data(), second.size()), kErrSuccess);
    EXPECT_EQ(part.highest_slot(), 2u);
    part.Close();

    std::vector<uint8_t> file = ReadFileBytes(path);
    EXPECT_EQ(EntryAt(file, 0), 2u);
    EXPECT_EQ(EntryAt(file, 1), 1u);
    EXPECT_EQ(EntryAt(file, 2), 0u);
    // Block 1 is slot 1: stream offset 100,000 lands at 4 N + 34,464.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 64 + 34464, file.begin() + 64 + 34564), first);
    // Block 0 is slot 2; its last 6 bytes sit at the end of that slot.
    const uint64_t slot2_end = 64 + 2 * kBlock;
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + slot2_end - 6, file.begin() + slot2_end),
              PatternBytes(kBlock - 6, 6));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 64, file.begin() + 70), PatternBytes(kBlock, 6));

    // Read back across both blocks, and over stored and unstored blocks: never-written bytes of
    // a slot and blocks without a slot read as zeros.
    ASSERT_EQ(part.Open(path, kTotal), kErrSuccess);
    EXPECT_EQ(part.highest_slot(), 2u);
    std::vector<uint8_t> back(2 * kBlock + 10, 0xEE);
    ASSERT_EQ(part.Read(0, back.data(), back.size()), kErrSuccess);
    std::vector<uint8_t> expected(back.size(), 0);
    std::memcpy(&expected[kBlock - 6], second.data(), 12);
    std::memcpy(&expected[100000], first.data(), 100);
    EXPECT_EQ(back, expected);
}

TEST(PartFileTest, TorrentOfSizeZeroHasAnEmptyTable) {
    TempDir dir;
    PartFile part;
    ASSERT_EQ(part.Open(dir / "p", 0), kErrSuccess);
    EXPECT_EQ(part.header_size(), 0u);
    uint8_t byte = 1;
    EXPECT_EQ(part.Write(0, &byte, 1), kErrInvalidParameter);
}

TEST(PartFileTest, DamagedTableIsRepairedOnceAndThenWorks) {
    TempDir dir;
    const std::string path = dir / "p";
    constexpr uint64_t kTotal = 16 * kBlock;  // 64-byte table
    std::string file(64 + 7 * kBlock, '\0');  // room for slots 1..7
    PutEntry(file, 2, 7);
    PutEntry(file, 5, 7);            // slot 7 named twice: the second goes
    PutEntry(file, 6, 8);            // no slot 8 in a file this size
    PutEntry(file, 9, 0xFFFFFFFFu);  // hostile number
    PutEntry(file, 10, 3);
    file[64 + 6 * kBlock] = 'S';  // first byte of slot 7
    test::WriteFileBytes(path, file);

    PartFile part;
    EXPECT_EQ(part.Open(path, kTotal), kErrInvalidData);
    EXPECT_FALSE(part.IsOpen());
    std::vector<uint8_t> repaired = ReadFileBytes(path);
    EXPECT_EQ(EntryAt(repaired, 2), 7u);
    EXPECT_EQ(EntryAt(repaired, 5), 0u);
    EXPECT_EQ(EntryAt(repaired, 6), 0u);
    EXPECT_EQ(EntryAt(repaired, 9), 0u);
    EXPECT_EQ(EntryAt(repaired, 10), 3u);

    ASSERT_EQ(part.Open(path, kTotal), kErrSuccess);
    EXPECT_EQ(part.highest_slot(), 7u);
    uint8_t byte = 0;
    ASSERT_EQ(part.Read(2 * kBlock, &byte, 1), kErrSuccess);
    EXPECT_EQ(byte, 'S');
    // A new block gets slot 8, after the highest valid one.
    ASSERT_EQ(part.Write(15 * kBlock, &byte, 1), kErrSuccess);
    EXPECT_EQ(part.highest_slot(), 8u);
}

TEST(PartFileTest, HostileFilesStayInsideTheFile) {
    TempDir dir;
    const std::string path = dir / "p";
    {
        // A table for a huge torrent in a tiny file: the open reads only what is there.
        std::string garbage(100, '\xFF');
        test::WriteFileBytes(path, garbage);
        PartFile part;
        EXPECT_EQ(part.Open(path, uint64_t{1} << 50), kErrInvalidData);
        EXPECT_EQ(part.Open(path, uint64_t{1} << 50), kErrSuccess);
        EXPECT_EQ(part.highest_slot(), 0u);
    }
    {
        // A table changed behind the open handle is not followed.
        ASSERT_EQ(DeleteFile(path), kErrSuccess);
        PartFile part;
        ASSERT_EQ(part.Open(path, 4 * kBlock), kErrSuccess);
        uint8_t byte = 'x';
        ASSERT_EQ(part.Write(0, &byte, 1), kErrSuccess);
        FileHandle raw = FileOpen(path, FileMode::kReadWrite);
        const uint8_t evil[4] = {0x00, 0x00, 0x00, 0x40};
        ASSERT_EQ(FileWriteAt(raw, evil, 4, 0), kErrSuccess);
        EXPECT_EQ(part.Read(0, &byte, 1), kErrInvalidData);
        EXPECT_EQ(part.Write(0, &byte, 1), kErrInvalidData);
        EXPECT_EQ(PathSize(path), 17u);  // table and one byte of slot 1, nothing more
    }
}

TEST(PartFileTest, FullDiskIsReportedAsDiskFull) {
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const std::string path = dir / "p";
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    PartFile part;
    ASSERT_EQ(part.Open(path, 4 * kBlock), kErrSuccess);
    uint8_t byte = 1;
    EXPECT_EQ(part.Write(0, &byte, 1), kErrDiskFull);
}

// A three-file torrent whose middle file is skipped.
struct SyncFixture {
    TempDir dir;
    DiskConfig config;
    std::unique_ptr<FileStorage> storage;
    SyncFixture() {
        FileStorageLayout layout;
        layout.base_directory = dir / "T";
        layout.multi_file = true;
        layout.name = "T";
        layout.files = {{"a", {}, 70000}, {"skip", {}, 100000}, {"c", {}, 30000}};
        storage = std::make_unique<FileStorage>(layout);
    }
    ErrorCode Write(uint64_t offset, size_t length) {
        std::vector<uint8_t> data = PatternBytes(offset, length);
        return storage->Transfer(config, DiskRequestKind::Write, offset,
                                 static_cast<uint32_t>(length), data, nullptr);
    }
    std::vector<uint8_t> Read(uint64_t offset, size_t length) {
        std::vector<uint8_t> out;
        EXPECT_EQ(storage->Transfer(config, DiskRequestKind::Read, offset,
                                    static_cast<uint32_t>(length), out, nullptr),
                  kErrSuccess);
        return out;
    }
};

TEST(PartFileTest, SkippedFileLivesInThePartFileUntilWantedAgain) {
    SyncFixture f;
    FileStorage& s = *f.storage;
    s.files()[1].priority = 0;
    ASSERT_EQ(s.SyncPartFile(f.config), kErrSuccess);
    EXPECT_TRUE(s.files()[1].in_part_file);

    // A piece over all three files: the skipped file's bytes go to the part file.
    ASSERT_EQ(f.Write(60000, 120000), kErrSuccess);
    EXPECT_FALSE(Exists(f.dir / "T/skip"));
    EXPECT_TRUE(Exists(s.PartFilePath()));
    EXPECT_EQ(f.Read(60000, 120000), PatternBytes(60000, 120000));
    std::vector<uint8_t> hashed;
    PieceHashContext context;
    ASSERT_EQ(s.Transfer(f.config, DiskRequestKind::Hash, 60000, 120000, hashed, &context),
              kErrSuccess);
    const std::vector<uint8_t> expected = PatternBytes(60000, 120000);
    EXPECT_EQ(context.Final(), Sha1Hash(expected.data(), expected.size()));

    // Wanted again: the stored bytes come out into the real file, the part file goes.
    s.files()[1].priority = 1;
    s.CloseAllHandles();
    ASSERT_EQ(s.SyncPartFile(f.config), kErrSuccess);
    EXPECT_FALSE(s.files()[1].in_part_file);
    EXPECT_FALSE(Exists(s.PartFilePath()));
    std::vector<uint8_t> real = ReadFileBytes(f.dir / "T/skip");
    ASSERT_EQ(real.size(), 100000u);
    EXPECT_EQ(std::vector<uint8_t>(real.begin() + 0, real.begin() + 100000),
              PatternBytes(70000, 100000));
    EXPECT_EQ(f.Read(60000, 120000), PatternBytes(60000, 120000));
}

TEST(PartFileTest, SyncKeepsExistingSkippedFilesAndHonoursTheSetting) {
    SyncFixture f;
    FileStorage& s = *f.storage;
    ASSERT_EQ(f.Write(0, 200000), kErrSuccess);  // every file exists now
    s.CloseAllHandles();
    s.files()[1].priority = 0;
    ASSERT_EQ(s.SyncPartFile(f.config), kErrSuccess);
    EXPECT_FALSE(s.files()[1].in_part_file);
    EXPECT_FALSE(Exists(s.PartFilePath()));

    ASSERT_EQ(DeleteFile(f.dir / "T/skip"), kErrSuccess);
    f.config.diskio_use_partfile = false;
    ASSERT_EQ(s.SyncPartFile(f.config), kErrSuccess);
    EXPECT_FALSE(s.files()[1].in_part_file);

    // Wanted again before anything was stored: no file appears, the flag just clears.
    f.config.diskio_use_partfile = true;
    ASSERT_EQ(s.SyncPartFile(f.config), kErrSuccess);
    ASSERT_TRUE(s.files()[1].in_part_file);
    s.files()[1].priority = 8;
    ASSERT_EQ(s.SyncPartFile(f.config), kErrSuccess);
    EXPECT_FALSE(s.files()[1].in_part_file);
    EXPECT_FALSE(Exists(f.dir / "T/skip"));
}

}  // namespace
}  // namespace kv
