/*
 * Tests the .torrent reader (MetainfoParse on bytes, TorrentLoad on files) and MetainfoSaveCopy,
 * on torrents written out as literal bencode by the small helpers at the top. The cases cover
 * refused and boundary torrents, the reasons a failed load gives, and how trackers, files and
 * digests are read. They also check how names and paths are cleaned and made unique, that the info
 * hash is taken over the raw bytes, and that failure leaves a record or its path as it was. Files
 * live in temporary folders, and size bounds are checked without reading the file.
 */
#include "bencode/metainfo.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "os/file.h"
#include "tests/support/planted_links.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using namespace std::string_literals;

// Bencode pieces for literal torrents.
std::string Str(std::string_view s) {
    // The length prefix counts bytes, NULs included: Str("a\0b"s) gives "3:a\0b".
    return std::to_string(s.size()) + ":" + std::string(s);
}
std::string Int(int64_t n) {
    return "i" + std::to_string(n) + "e";
}
std::string Digests(uint64_t count) {
    // Twenty bytes per digest, e.g. a count of 2 gives a 40-byte string.
    return Str(std::string(count * 20, 'h'));
}

const std::string kAnnounce = Str("announce") + Str("http://127.0.0.1/announce");

// An "info" dictionary of a single file of `length` bytes in 32 KiB pieces.
std::string SingleInfo(int64_t length, const std::string& name = "file.bin") {
    // Rounds up: 1 or 32768 bytes need one piece, 32769 need two, and 0 need none.
    const uint64_t count = (length + 32767) / 32768;
    return "d" + Str("length") + Int(length) + Str("name") + Str(name) + Str("piece length") +
           Int(32768) + Str("pieces") + Digests(count) + "e";
}

// A multi-file "info" dictionary; `files` holds the list's elements.
std::string MultiInfo(const std::string& files, uint64_t digests, int64_t piece_length = 32768,
                      const std::string& name = "folder") {
    // Keys are written in sorted order; files is the list's elements as already encoded, so an
    // empty text gives an empty list.
    return "d" + Str("files") + "l" + files + "e" + Str("name") + Str(name) + Str("piece length") +
           Int(piece_length) + Str("pieces") + Digests(digests) + "e";
}

std::string File(int64_t length, const std::string& path_elements) {
    return "d" + Str("length") + Int(length) + Str("path") + "l" + path_elements + "ee";
}

std::string Torrent(const std::string& info, const std::string& top = kAnnounce) {
    // The top-level keys go before "info", which keeps kAnnounce sorted; an empty top gives a
    // torrent with no tracker key.
    return "d" + top + Str("info") + info + "e";
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Only the result matters here; the record is thrown away.
bool Parses(const std::string& bytes) {
    Metainfo m;
    return MetainfoParse(m, bytes);
}

TEST(MetainfoTest, RefusesInvalidTorrents) {
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    // In the negative case, 70000 - 32768 = 37232 bytes would need exactly the two digests given,
    // so only the sign check refuses it. 4295000064 is 2^32 + 32768, which cut to 32 bits is the
    // accepted 32768. "info\0x" reads as a second "info" key. One digest short means 65537 bytes
    // needing three pieces with two digests given; one too many means 65536 bytes needing two with
    // three given.
    struct Case {
        const char* why;
        std::string bytes;
    } const cases[] = {
        {"not bencode", "d8:announce"},
        {"top level not a dictionary", "l" + Str("info") + SingleInfo(1) + "e"},
        {"no info", "d" + kAnnounce + "e"},
        {"info not a dictionary", Torrent(Int(1))},
        {"info twice, same content",
         "d" + kAnnounce + Str("info") + SingleInfo(1) + Str("info") + SingleInfo(1) + "e"},
        {"info twice, other content", "d" + kAnnounce + Str("info") + SingleInfo(1, "a") +
                                          Str("info") + SingleInfo(1, "b") + "e"},
        {"info twice once the NUL ends a key",
         "d" + kAnnounce + Str("info") + SingleInfo(1) + Str("info\0x"s) + SingleInfo(2) + "e"},
        {"no tracker", Torrent(SingleInfo(1), "")},
        {"announce-list without strings, announce ignored",
         Torrent(SingleInfo(1), kAnnounce + Str("announce-list") + "llei1eli1eee")},
        {"piece length 16384", Torrent(MultiInfo(File(1, Str("a")), 1, 16384))},
        {"piece length 16777217", Torrent(MultiInfo(File(1, Str("a")), 1, 16777217))},
        {"piece length 2^32 + 32768", Torrent(MultiInfo(File(1, Str("a")), 1, 4295000064))},
        {"no name", Torrent("d" + Str("length") + Int(1) + Str("piece length") + Int(32768) +
                            Str("pieces") + Digests(1) + "e")},
        {"file not a dictionary", Torrent(MultiInfo(File(1, Str("a")) + Int(1), 1))},
        {"empty path", Torrent(MultiInfo(File(1, ""), 1))},
        {"missing path", Torrent(MultiInfo("d" + Str("length") + Int(1) + "e", 1))},
        {"path element not a string", Torrent(MultiInfo(File(1, Str("a") + Int(1)), 1))},
        {"path of 1,001 components", Torrent(MultiInfo(File(1, Repeat(Str("d"), 1001)), 1))},
        {"path of nothing but dots",
         Torrent(MultiInfo(File(1, Str("..") + Str(".") + Str("")), 1))},
        {"negative single length", Torrent(SingleInfo(-1))},
        {"negative file length",
         Torrent(MultiInfo(File(70000, Str("a")) + File(-32768, Str("b")), 2))},
        // Wrapped around 2^64 the total would be 1 byte: one piece.
        {"total overflows",
         Torrent(MultiInfo(File(kMax, Str("a")) + File(kMax, Str("b")) + File(3, Str("c")), 1))},
        {"total size 0, single file", Torrent(SingleInfo(0))},
        {"total size 0, no length", Torrent("d" + Str("name") + Str("a") + Str("piece length") +
                                            Int(32768) + Str("pieces") + Str("") + "e")},
        {"total size 0, multi-file", Torrent(MultiInfo(File(0, Str("a")) + File(0, Str("b")), 0))},
        // 2^32 + 1 pieces: stored in 32 bits this would be one piece of 20 bytes.
        {"piece count past 32 bits",
         Torrent(MultiInfo(File(int64_t{1} << 47, Str("a")) + File(1, Str("b")), 1))},
        // 214,748,365 pieces need 4,294,967,300 digest bytes, which is 4 in 32-bit arithmetic.
        {"digest length wraps in 32 bits",
         Torrent("d" + Str("length") + Int(int64_t{214748365} * 32768) + Str("name") + Str("a") +
                 Str("piece length") + Int(32768) + Str("pieces") + Str("hhhh") + "e")},
        {"one digest short", Torrent(MultiInfo(File(65537, Str("a")), 2))},
        {"one digest too many", Torrent(MultiInfo(File(65536, Str("a")), 3))},
        {"no pieces", Torrent("d" + Str("length") + Int(1) + Str("name") + Str("a") +
                              Str("piece length") + Int(32768) + "e")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Parses(c.bytes)) << c.why;
    }
}

// A torrent that cannot be added says why: the file is missing, its pieces are of a size the
// program does not take, it names no tracker, or it is no torrent at all.
TEST(MetainfoTest, ALoadThatFailsSaysWhatIsWrong) {
    test::TempDir dir;
    // Pieces of 16 KiB get a message of their own, while an odd size such as 1000 gets the same
    // one as bytes that are not bencode at all.
    const struct {
        const char* file;
        std::string bytes;  // nothing written when empty
        std::string said;
    } cases[] = {
        {"missing.torrent", "", "No such file or directory"},
        {"small.torrent", Torrent(MultiInfo(File(1, Str("a")), 1, 16384)),
         "Pieces of 16 KiB are not supported."},
        {"odd.torrent", Torrent(MultiInfo(File(1, Str("a")), 1, 1000)),
         "File is not a valid torrent file!"},
        {"lonely.torrent", "d" + Str("info") + SingleInfo(1) + "e", "It names no tracker."},
        {"junk.torrent", "not bencode", "File is not a valid torrent file!"},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.file;
        // An empty bytes field writes nothing, so the first case loads a missing file and expects
        // the system's error text.
        if (!c.bytes.empty()) {
            ASSERT_TRUE(FileWriteAll(path, c.bytes));
        }
        std::string why;
        // TorrentLoad returns null and puts the reason in why.
        EXPECT_EQ(TorrentLoad(path, &why), nullptr) << c.file;
        EXPECT_EQ(why, c.said) << c.file;
    }
}

TEST(MetainfoTest, AcceptsTheBoundaries) {
    EXPECT_TRUE(Parses(Torrent(SingleInfo(1))));
    // 32768 and 16777216 (16 MiB) are the smallest and largest piece lengths that pass; the
    // refused cases lie just outside, at 16384 and 16777217.
    EXPECT_TRUE(Parses(Torrent(MultiInfo(File(1, Str("a")), 1, 32768))));
    EXPECT_TRUE(Parses(Torrent(MultiInfo(File(1, Str("a")), 1, 16777216))));
    // An exact multiple of the piece length needs exactly that many digests; a byte more, one
    // digest more.
    EXPECT_TRUE(Parses(Torrent(MultiInfo(File(65536, Str("a")), 2))));
    EXPECT_TRUE(Parses(Torrent(MultiInfo(File(65537, Str("a")), 3))));
    // Empty files are fine as long as there is something to download.
    EXPECT_TRUE(Parses(Torrent(MultiInfo(File(0, Str("a")) + File(1, Str("b")), 1))));
}

TEST(MetainfoTest, ReadsTrackersFilesAndPieces) {
    // ".." and empty elements are dropped, so the first path is x/y; ':', '\\', '/' and control
    // bytes each become '_'; "./sub/../z" loses both dot elements to give sub/z, with no step up.
    // The lengths sum to 70001 bytes, three pieces of 32768.
    const std::string info = MultiInfo(
        File(40000, Str("..") + Str("x") + Str("") + Str("y")) +  // traversal and empties go
            File(1, Str("a:b") + Str("c\\d") + Str("e/f") +
                        Str("\x01\x1f"
                            "g")) +
            File(0, Str(".") + Str("sub") + Str("..") + Str("z")) + File(30000, Str("x y ")),
        3, 32768, "my folder");
    // Tiers: the first keeps both URLs, the integer 5 and the list holding only 1 give no tier,
    // and the last keeps its string only. The "announce" URL is not used because an announce-list
    // with URLs is present.
    const std::string top = Str("announce") + Str("http://unused/announce") + Str("announce-list") +
                            "l" + "l" + Str("http://a/") + Str("http://b/") + "e" + Int(5) + "l" +
                            Int(1) + "e" + "l" + Int(2) + Str("http://c/") + "e" + "e" +
                            Str("comment") + Str("hello") + Str("creation date") + Int(1700000000);
    const std::string bytes = Torrent(info, top);
    Metainfo m;
    // Set beforehand to show that parsing leaves torrent_path alone.
    m.torrent_path = "/tmp/x.torrent";
    ASSERT_TRUE(MetainfoParse(m, bytes));

    EXPECT_EQ(m.torrent_path, "/tmp/x.torrent");
    const std::vector<std::vector<std::string>> tiers = {{"http://a/", "http://b/"}, {"http://c/"}};
    EXPECT_EQ(m.tiers, tiers);
    ASSERT_TRUE(m.comment);
    EXPECT_EQ(*m.comment, "hello");
    EXPECT_EQ(m.creation_date, 1700000000u);
    EXPECT_FALSE(m.is_private);

    EXPECT_TRUE(m.multi_file);
    EXPECT_EQ(m.name, "my folder");
    ASSERT_EQ(m.files.size(), 4u);
    EXPECT_EQ(m.files[0].path, "x/y");
    EXPECT_EQ(m.files[1].path, "a_b/c_d/e_f/__g");
    EXPECT_EQ(m.files[2].path, "sub/z");
    EXPECT_EQ(m.files[3].path, "x y ");  // blanks are ordinary bytes
    EXPECT_EQ(m.files[0].size, 40000u);
    EXPECT_EQ(m.total_size, 70001u);
    EXPECT_EQ(m.piece_length, 32768u);
    EXPECT_EQ(m.piece_count, 3u);
    ASSERT_EQ(m.pieces.size(), 60u);
    // Digest 2 starts 2 × 20 = 40 bytes into pieces.
    EXPECT_EQ(m.PieceDigest(2), reinterpret_cast<const uint8_t*>(m.pieces.data()) + 40);

    // The hash is over the raw bytes of the info value.
    const size_t at = bytes.find("4:infod") + 6;
    // Adding 6 skips "4:info", so at is the 'd' opening the info value, whose bytes are exactly
    // info.
    EXPECT_EQ(m.info_hash, Sha1Hash(std::string_view(bytes).substr(at, info.size())));
}

TEST(MetainfoTest, NamesThatWouldLeaveTheFolderBecomeUnderscore) {
    struct Case {
        std::string name;
        std::string sanitised;
    } const cases[] = {
        {"", "_"},        {".", "_"},
        {"..", "_"},      {"../..", ".._.."},
        {"/etc", "_etc"}, {"a\\b:c", "a_b_c"},
        {"...", "..."},   {"\n", "_"},
        {"a\0b"s, "a_b"}, {std::string(300, 'x'), std::string(255, 'x')},
    };
    // Empty, "." and ".." become "_" while "..." stays. Slashes, backslashes, colons, control
    // bytes and NULs each become '_', so "../.." gives ".._.." and "\n" gives "_". A 300-byte name
    // is cut to 255.
    for (const Case& c : cases) {
        for (bool multi : {false, true}) {
            SCOPED_TRACE(c.name + (multi ? " (multi-file)" : " (single file)"));
            const std::string info =
                multi ? MultiInfo(File(5, Str("f")), 1, 32768, c.name) : SingleInfo(5, c.name);
            Metainfo m;
            ASSERT_TRUE(MetainfoParse(m, Torrent(info)));
            EXPECT_EQ(m.name, c.sanitised);
            EXPECT_EQ(m.multi_file, multi);
            // A single file takes the cleaned name as its path; in a multi-file torrent the file
            // keeps its own path "f".
            EXPECT_EQ(m.files[0].path, multi ? "f" : c.sanitised);
        }
    }
}

TEST(MetainfoTest, PathsThatMeetOnDiskGetDistinctStableNames) {
    // Clashing paths get ".1", ".2" and so on before the extension, in list order. A third file
    // listed as f.1.txt meets the renamed second file and becomes f.1.1.txt. Long names cut to 255
    // bytes keep ".bin": 251 n's plus ".bin", then 249 n's plus ".1.bin", still 255.
    struct Case {
        const char* why;
        std::string files;
        std::vector<std::string> paths;
    } const cases[] = {
        {"the same path twice",
         File(1, Str("dup.bin")) + File(1, Str("dup.bin")) + File(1, Str("dup.bin")),
         {"dup.bin", "dup.1.bin", "dup.2.bin"}},
        {"equal once cleaned", File(1, Str("a:b")) + File(1, Str("a_b")), {"a_b", "a_b.1"}},
        {"equal once dots are dropped",
         File(1, Str("d") + Str("x")) + File(1, Str("d") + Str("..") + Str("x")),
         {"d/x", "d/x.1"}},
        {"a later file where a folder is",
         File(1, Str("a") + Str("b")) + File(1, Str("a")),
         {"a/b", "a.1"}},
        {"a later folder where a file is",
         File(1, Str("a")) + File(1, Str("a") + Str("b")),
         {"a", "a.1/b"}},
        {"a renamed file meets a listed one",
         File(1, Str("f.txt")) + File(1, Str("f.txt")) + File(1, Str("f.1.txt")),
         {"f.txt", "f.1.txt", "f.1.1.txt"}},
        {"case differs: distinct on Linux", File(1, Str("A")) + File(1, Str("a")), {"A", "a"}},
        {"shortened to the same name",
         File(1, Str(std::string(300, 'n') + "1.bin")) +
             File(1, Str(std::string(300, 'n') + "2.bin")),
         {std::string(251, 'n') + ".bin", std::string(249, 'n') + ".1.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string bytes = Torrent(MultiInfo(c.files, 1));
        for (int load = 0; load < 2; ++load) {  // every load gives the same names
            Metainfo m;
            ASSERT_TRUE(MetainfoParse(m, bytes));
            ASSERT_EQ(m.files.size(), c.paths.size());
            for (size_t i = 0; i < c.paths.size(); ++i)
                EXPECT_EQ(m.files[i].path, c.paths[i]) << i;
        }
    }
}

TEST(MetainfoTest, HugeListsAndDeepPathsAreRenamedQuickly) {
    const std::string deep = Repeat(Str("d"), 1000);  // the deepest path accepted
    // 20000 equal files, then two equal paths of 1000 components; the first of those is
    // files[20000] and the last is the renamed second.
    const std::string files = Repeat(File(1, Str("same")), 20000) + Repeat(File(1, deep), 2);
    Metainfo m;
    ASSERT_TRUE(MetainfoParse(m, Torrent(MultiInfo(files, 1))));
    // The first of the equal files keeps "same", so the 20000th is numbered 19999.
    EXPECT_EQ(m.files[19999].path, "same.19999");
    const std::string& last = m.files.back().path;
    // The renamed deep path gains ".1" on its last component, two bytes more than its twin.
    EXPECT_EQ(last.size(), m.files[20000].path.size() + 2);
    EXPECT_EQ(last.substr(last.size() - 4), "/d.1");
}

TEST(MetainfoTest, PrivateFlagAndAnnounceFallback) {
    const std::string info = "d" + Str("length") + Int(1) + Str("name") + Str("a") +
                             Str("piece length") + Int(32768) + Str("pieces") + Digests(1) +
                             Str("private") + Int(1) + "e";
    Metainfo m;
    // "announce-list" that is not a list leaves "announce" in charge.
    ASSERT_TRUE(MetainfoParse(m, Torrent(info, kAnnounce + Str("announce-list") + Str("x"))));
    EXPECT_TRUE(m.is_private);
    ASSERT_EQ(m.tiers.size(), 1u);
    // With no usable announce-list, the single announce URL forms the one tier.
    EXPECT_EQ(m.tiers[0], std::vector<std::string>{"http://127.0.0.1/announce"});
    EXPECT_FALSE(m.comment);
    EXPECT_EQ(m.creation_date, 0u);
    EXPECT_FALSE(m.multi_file);
}

// A tracker URL that could not go into a request as it is (a CR or LF would put headers and
// a second request on the wire) is left out; the torrent keeps its other trackers, and one
// with no other is refused like a torrent without trackers.
TEST(MetainfoTest, TrackerUrlsThatCannotGoOnTheWireAreLeftOut) {
    const std::string bad = "http://127.0.0.1/announce\r\nX-Injected: yes\r\n\r\nGET /second";
    const std::string good = "http://127.0.0.1:6969/announce";
    Metainfo m;
    ASSERT_TRUE(MetainfoParse(
        m, Torrent(SingleInfo(1), Str("announce-list") + "l" + "l" + Str(bad) + Str(good) + "e" +
                                      "l" + Str("http://h:99999/announce") + "e" + "e")));
    ASSERT_EQ(m.tiers.size(), 1u);
    EXPECT_EQ(m.tiers[0], std::vector<std::string>{good});
    // With only the bad URL as announce, no tracker remains and the parse fails; a space in the
    // URL counts the same.
    EXPECT_FALSE(MetainfoParse(m, Torrent(SingleInfo(1), Str("announce") + Str(bad))));
    EXPECT_FALSE(MetainfoParse(m, Torrent(SingleInfo(1), Str("announce") + Str("http://t/a b"))));
}

TEST(MetainfoTest, HashIsOverTheRawBytesNotARecoding) {
    // The same info content, once with a non-canonical string length.
    const std::string canonical = SingleInfo(1, "abc");
    std::string odd = canonical;
    // Replaces the 5 bytes "3:abc" with "003:abc": the same name after decoding, but other bytes.
    odd.replace(odd.find("3:abc"), 5, "003:abc");
    Metainfo a, b;
    ASSERT_TRUE(MetainfoParse(a, Torrent(canonical)));
    ASSERT_TRUE(MetainfoParse(b, Torrent(odd)));
    EXPECT_EQ(a.name, b.name);
    EXPECT_NE(a.info_hash, b.info_hash);
    // odd is the info dictionary itself, so its raw bytes are what gets hashed.
    EXPECT_EQ(b.info_hash, Sha1Hash(odd));
}

TEST(MetainfoTest, FailedParseLeavesTheRecordAsItWas) {
    Metainfo m;
    ASSERT_TRUE(MetainfoParse(m, Torrent(SingleInfo(1, "first"))));
    // A total size of 0 is refused, and the record still holds the first torrent.
    EXPECT_FALSE(MetainfoParse(m, Torrent(SingleInfo(0, "second"))));
    EXPECT_EQ(m.name, "first");
    EXPECT_EQ(m.files.size(), 1u);
}

TEST(MetainfoTest, LoadAndSaveCopyKeepTheOriginalBytes) {
    test::TempDir dir;
    // Not canonical: leading zeros, unsorted keys, a key with a NUL byte and a repeated key
    // inside "info". A re-encoding would change the info hash.
    std::string info = SingleInfo(100, "data");
    // Put at the front, these keys sort after "length", which now follows them.
    info.insert(1, Str("x\0y"s) + Int(1) + Str("zz") + Int(1) + Str("zz") + Int(2));
    info.replace(info.find("4:data"), 6, "0004:data");
    // Bytes after the torrent's end are ignored by the load but kept in the copy.
    const std::string bytes = Torrent(info) + "trailing";
    ASSERT_TRUE(FileWriteAll(dir / "in.torrent", bytes));

    std::unique_ptr<Metainfo> m = TorrentLoad(dir / "in.torrent");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->torrent_path, dir / "in.torrent");
    EXPECT_EQ(m->name, "data");
    EXPECT_NE(BEncode(m->tree), Torrent(info));  // the tree alone would not give these bytes

    ASSERT_TRUE(MetainfoSaveCopy(*m, dir / "copy.torrent"));
    // A successful copy moves torrent_path to the new file; the failed one below leaves it there.
    EXPECT_EQ(m->torrent_path, dir / "copy.torrent");
    // The copy matches the input byte for byte, trailing text included.
    EXPECT_EQ(FileReadAll(dir / "copy.torrent").value(), bytes);
    std::unique_ptr<Metainfo> again = TorrentLoad(dir / "copy.torrent");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->info_hash, m->info_hash);

    EXPECT_FALSE(MetainfoSaveCopy(*m, dir / "no/such/dir/copy.torrent"));
    EXPECT_EQ(m->torrent_path, dir / "copy.torrent");
}

// The program's copy of a .torrent never goes through a link planted beside it.
TEST(MetainfoTest, SaveCopyNeverFollowsPlantedLinks) {
    test::TempDir dir;
    test::TempDir elsewhere;
    const std::string bytes = Torrent(SingleInfo(100, "data"));
    ASSERT_TRUE(FileWriteAll(elsewhere / "in.torrent", bytes));
    std::unique_ptr<Metainfo> m = TorrentLoad(elsewhere / "in.torrent");
    ASSERT_TRUE(m);
    // planted is constructed from the target path and the other folder before the save, and
    // checked after it.
    const test::PlantedLinks planted(dir / "data.torrent", elsewhere.path());
    ASSERT_TRUE(MetainfoSaveCopy(*m, dir / "data.torrent"));
    planted.ExpectUntouched();
    EXPECT_EQ(planted.OtherNames(dir.path()), std::vector<std::string>{"data.torrent"});
    // The copy at the target holds the loaded torrent's bytes.
    EXPECT_EQ(FileReadAll(dir / "data.torrent").value(), bytes);
}

// A file past the .torrent bound is refused by its size, without being read: neither a
// sparse file of gigabytes nor a valid torrent padded just past the bound loads, while one
// padded up to the bound still does.
TEST(MetainfoTest, LoadRefusesFilesPastTheBoundWithoutReadingThem) {
    test::TempDir dir;
    const std::string bytes = Torrent(SingleInfo(100, "data"));
    const auto padded = [&](const std::string& name, uint64_t size) {
        ASSERT_TRUE(FileWriteAll(dir / name, bytes));
        // resize_file pads the torrent with zero bytes up to the size, without the program writing
        // them.
        std::filesystem::resize_file(dir / name, size);
    };
    // kMaxTorrentFileSize bytes loads, one byte more does not, and 3 GiB (3 << 30) is far past the
    // bound.
    padded("at-bound.torrent", kMaxTorrentFileSize);
    padded("past-bound.torrent", kMaxTorrentFileSize + 1);
    padded("huge.torrent", uint64_t{3} << 30);

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_FALSE(TorrentLoad(dir / "huge.torrent"));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in kilobytes on Linux, so the peak may grow by less than 16 MiB, too little to
    // have read the 3 GiB file in.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB";

    EXPECT_FALSE(TorrentLoad(dir / "past-bound.torrent"));
    const std::unique_ptr<Metainfo> at_bound = TorrentLoad(dir / "at-bound.torrent");
    ASSERT_TRUE(at_bound);
    // Zero padding after the torrent is tolerated, so this load succeeds with the name intact.
    EXPECT_EQ(at_bound->name, "data");
}

TEST(MetainfoTest, LoadFailsForMissingAndInvalidFiles) {
    test::TempDir dir;
    EXPECT_FALSE(TorrentLoad(dir / "missing.torrent"));
    // A torrent of zero bytes in total is refused at load as it is at parse.
    ASSERT_TRUE(FileWriteAll(dir / "bad.torrent", Torrent(SingleInfo(0))));
    EXPECT_FALSE(TorrentLoad(dir / "bad.torrent"));
    EXPECT_FALSE(TorrentLoad(dir.path()));  // a directory
}

}  // namespace
}  // namespace kv
