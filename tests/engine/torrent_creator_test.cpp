/*
 * Checks torrent creation end to end: the piece size chosen for a creation, the tracker URL check,
 * hashing a listed source through a running DiskThread, and encoding and saving the metainfo. The
 * fixture starts the disk thread, and its Run drives one TorrentCreation the way the network
 * thread would: it waits on the disk's completion event and delivers completions until the job is
 * done or a deadline passes. Each test lists a source from files written into a temporary folder
 * and runs the creation. It then compares counters, digests or encoded bytes with values worked
 * out here from the same bytes.
 */
#include "engine/torrent_creator.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/planted_links.h"
#include "../support/temp_dir.h"
#include "bencode/metainfo.h"
#include "os/event_fd.h"
#include "settings/disk_config.h"
#include "storage/disk_thread.h"
#include "util/sha1.h"

namespace kv {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kGiB = 1024 * kMiB;

// For choice 0, the expected sizes are the smallest power of two above total / 1024, held between
// 32 KiB and 4 MiB. For example, 100 MiB gives 100 KiB, hence 128 KiB and 800 pieces, and 10 GiB
// gives 10 MiB, held at 4 MiB. For choices above zero, the expected sizes are 16 KiB shifted left
// by the choice: 1 gives 32 KiB, 6 gives 1 MiB and 8 gives 4 MiB.
TEST(CreationPieceSizeTest, FollowsTheChoiceOrAimsAtAThousandPieces) {
    struct Case {
        uint32_t choice;
        uint64_t total;
        uint32_t piece;
        uint32_t pieces;
    };
    for (const Case& c : std::vector<Case>{
             {0, 1 * kMiB, 32 * kKiB, 32},
             {0, 100 * kMiB, 128 * kKiB, 800},
             {0, 10 * kGiB, 4 * kMiB, 2560},
             {0, 1, 32 * kKiB, 1},
             {0, 32 * kMiB - 1, 32 * kKiB, 1024},  // total / 1024 just below 32 KiB
             {0, 32 * kMiB, 64 * kKiB, 512},       // ... and equal to it: doubles
             {0, 4 * kGiB, 4 * kMiB, 1024},
             {1, 10 * kGiB, 32 * kKiB, 327680},
             {6, 1 * kGiB, 1 * kMiB, 1024},
             {8, 1, 4 * kMiB, 1},
         }) {
        SCOPED_TRACE(std::to_string(c.choice) + " " + std::to_string(c.total));
        const uint32_t piece = CreationPieceSize(c.choice, c.total);
        EXPECT_EQ(piece, c.piece);
        // Rounds up in integers: 100 MiB in 128 KiB pieces gives 104857599 / 131072 + 1 = 799 + 1
        // = 800, and a one-byte source gives 0 + 1 = 1.
        EXPECT_EQ((c.total - 1) / piece + 1, c.pieces);
    }
}

TEST(CreationTrackerTest, TakesOnlyPlainHttpUrls) {
    // An empty result means the URL is accepted; every rejected form gets the same message,
    // whether it has an upper-case scheme, https, udp or a leading space.
    EXPECT_EQ(CheckCreationTracker("http://127.0.0.1:6969/announce"), "");
    for (const char* url : {"", "HTTP://tracker/announce", "https://tracker/announce",
                            "udp://tracker:80", " http://tracker/"}) {
        EXPECT_EQ(CheckCreationTracker(url), "Please enter a valid tracker URL.") << url;
    }
}

// The bytes depend on position and seed, so files and pieces do not all hash alike; the i >> 9
// term shifts the pattern every 512 bytes, which keeps the data from being a plain 256-byte cycle
// of i * 131.
std::string Pattern(size_t size, uint8_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + (i >> 9) + seed) & 0xFF);
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Creates missing parent folders first, since the tests write nested paths such as
    // d/two/three.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class TorrentCreationTest : public ::testing::Test {
  protected:
    void SetUp() override { disk_.Start(); }

    // Hashes the source to the end, delivering completions as the network thread would;
    // every wait is bounded. Records the most requests seen outstanding.
    bool Run(TorrentCreation& creation, int cancel_after_deliveries = -1) {
        creation.Start(disk_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int deliveries = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            most_outstanding_ = std::max(most_outstanding_, disk_.outstanding_requests());
            pollfd p{disk_.completion_event_fd(), POLLIN, 0};
            // The 50 ms poll bounds each pass; DeliverCompletions runs on every pass, whether or
            // not poll found the event fd readable.
            if (::poll(&p, 1, 50) == 1) DrainEventFd(p.fd);
            disk_.DeliverCompletions();
            // deliveries counts passes, so 1 cancels right after the first delivery pass, and the
            // default -1 is never reached.
            if (++deliveries == cancel_after_deliveries) creation.Cancel(kCreationCancelled);
            // Success also needs every disk request, the final Close included, to have come back,
            // so a job that reports done with reads still queued fails the test.
            if (creation.done()) return disk_.outstanding_requests() == 0;
        }
        return false;
    }

    CreationSource List(const std::string& path) {
        CreationSource source = ListCreationSource(path, nullptr);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a helper that returns a value;
        // a failed listing lets the caller go on with what was returned.
        EXPECT_EQ(source.status, CreationSourceStatus::kOk);
        return source;
    }

    test::TempDir dir_;
    DiskConfig config_;
    // disk_ is built from config_, which is declared, and so constructed, before it.
    DiskThread disk_{config_};
    // The highest outstanding_requests() seen by Run, over every run in one test.
    uint32_t most_outstanding_ = 0;
};

TEST_F(TorrentCreationTest, HashesEveryPieceAcrossFilesWithAShortLastPiece) {
    // Files that end inside pieces, an empty one between them, and 200-odd pieces in all, so
    // the job has to keep refilling its 64 requests.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"d/one", Pattern(3 * 32768 + 100, 1)},
        {"d/two/empty", ""},
        {"d/two/three", Pattern(200 * 32768 + 5, 2)},
        {"d/z", Pattern(7, 3)},
    };
    // The files joined in listing order hold 3 x 32768 + 100, 0, 200 x 32768 + 5 and 7 bytes,
    // 6652016 in all, so pieces straddle file ends and the last piece holds 112 bytes.
    std::string stream;
    for (const auto& [path, bytes] : files) {
        WriteFile(dir_ / path, bytes);
        stream += bytes;
    }
    // Choice 1 gives 32 KiB pieces here, matching the 32768-byte slices hashed below.
    TorrentCreation creation(List(dir_ / "d"), CreationPieceSize(1, stream.size()));
    ASSERT_TRUE(Run(creation));
    EXPECT_EQ(creation.cancel_code(), 0);
    EXPECT_EQ(creation.Percent(), 100u);
    EXPECT_EQ(creation.bytes_hashed(), stream.size());
    EXPECT_LE(most_outstanding_, kCreationMaxOutstanding + 1);  // the Close at the end

    // (6652016 + 32767) / 32768 = 204 pieces.
    ASSERT_EQ(creation.piece_count(), (stream.size() + 32767) / 32768);
    std::string expected;
    // Hashes each 32768-byte slice of the joined stream apart from the job; substr clips the last
    // slice to 112 bytes.
    for (size_t at = 0; at < stream.size(); at += 32768) {
        const Sha1Digest digest = Sha1Hash(std::string_view(stream).substr(at, 32768));
        expected.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    EXPECT_EQ(creation.digests(), expected);
}

TEST_F(TorrentCreationTest, CancelAndDiskErrorsWindDownWithoutDigests) {
    // 400 pieces, so the job is far from done when it is cancelled after the first pass.
    WriteFile(dir_ / "big", Pattern(400 * 32768, 4));
    TorrentCreation cancelled(List(dir_ / "big"), 32768);
    // Run still returns true, because a cancelled job must reach done with no requests left
    // outstanding.
    ASSERT_TRUE(Run(cancelled, 1));
    EXPECT_EQ(cancelled.cancel_code(), kCreationCancelled);
    EXPECT_LT(cancelled.bytes_hashed(), 400u * 32768);

    // The file shrinks after it was listed: the read past its new end fails the job.
    TorrentCreation failed(List(dir_ / "big"), 32768);
    // The resize comes after the creation was built from the listing but before Run starts it, so
    // the job still expects 400 pieces.
    std::filesystem::resize_file(dir_ / "big", 100 * 32768);
    ASSERT_TRUE(Run(failed));
    EXPECT_GT(failed.cancel_code(), 0);
    // The user's own cancel afterwards does not hide the error.
    failed.Cancel(kCreationCancelled);
    EXPECT_GT(failed.cancel_code(), 0);
}

TEST_F(TorrentCreationTest, WritesTheMetainfoKeysInOrder) {
    WriteFile(dir_ / "hello.txt", "hello");
    // Five bytes with choice 0 take the 32 KiB minimum, giving one piece and one 20-byte SHA-1 in
    // pieces.
    TorrentCreation single(List(dir_ / "hello.txt"), CreationPieceSize(0, 5));
    ASSERT_TRUE(Run(single));
    CreationMetainfoInput input;
    input.trackers = {"http://t/a"};
    input.comment = "c";
    input.private_torrent = true;
    input.creation_date = 1700000000;
    const Sha1Digest hello = Sha1Hash(std::string_view("hello"));
    // Bencoded keys are sorted, so private comes last inside info; a single tracker gives announce
    // with no announce-list.
    EXPECT_EQ(BEncode(BuildCreatedMetainfo(single, input)),
              "d8:announce10:http://t/a7:comment1:c13:creation datei1700000000e"
              "4:infod6:lengthi5e4:name9:hello.txt12:piece lengthi32768e6:pieces20:" +
                  std::string(reinterpret_cast<const char*>(hello.data()), hello.size()) +
                  "7:privatei1eee");

    // Several trackers, no comment, public, a folder.
    WriteFile(dir_ / "f/b/c", "xy");
    WriteFile(dir_ / "f/a", "z");
    TorrentCreation folder(List(dir_ / "f"), 32768);
    ASSERT_TRUE(Run(folder));
    input.trackers = {"http://one/a", "http://two/a"};
    // With the comment cleared and private false, neither key is written, while creation date
    // keeps the value from the first input.
    input.comment.clear();
    input.private_torrent = false;
    const std::string bytes = BEncode(BuildCreatedMetainfo(folder, input));
    // The files are listed with a before b/c, and each path is written as a list of its parts.
    const std::string info_start =
        "4:infod5:filesld6:lengthi1e4:pathl1:aeed6:lengthi2e4:pathl1:b1:ceee4:name1:f";
    // Several trackers give announce from the first tracker and an announce-list that puts each
    // tracker in a tier of its own.
    EXPECT_EQ(bytes.substr(0, bytes.find("4:info")),
              "d8:announce12:http://one/a13:announce-listll12:http://one/ael12:http://two/aee"
              "13:creation datei1700000000e");
    EXPECT_EQ(bytes.substr(bytes.find("4:info"), info_start.size()), info_start);
    EXPECT_EQ(bytes.find("private"), std::string::npos);

    // The program's own reader takes it as it is.
    ASSERT_EQ(SaveCreatedTorrent(BuildCreatedMetainfo(folder, input), dir_ / "f.torrent"), "");
    const std::unique_ptr<Metainfo> loaded = TorrentLoad(dir_ / "f.torrent");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name, "f");
    EXPECT_EQ(loaded->files.size(), 2u);
    // Two tiers, one per tracker, as written in announce-list.
    EXPECT_EQ(loaded->tiers.size(), 2u);
    EXPECT_EQ(loaded->total_size, 3u);
    // An empty result from SaveCreatedTorrent means the file was saved, and no f.torrent.tmp may
    // be left beside it.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "f.torrent.tmp"));

    // Links planted beside the output are never written through, and the output is a file
    // of its own, not one of them.
    test::TempDir elsewhere;
    const test::PlantedLinks planted(dir_ / "g.torrent", elsewhere.path());
    ASSERT_EQ(SaveCreatedTorrent(BuildCreatedMetainfo(folder, input), dir_ / "g.torrent"), "");
    planted.ExpectUntouched();
    // symlink_status does not follow links, so this passes only if g.torrent itself is a regular
    // file.
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(dir_ / "g.torrent")));
    EXPECT_TRUE(TorrentLoad(dir_ / "g.torrent"));

    // Saving into a folder that does not exist fails, and the message quotes the full path.
    EXPECT_EQ(SaveCreatedTorrent(BuildCreatedMetainfo(folder, input), dir_ / "no/such/x.torrent"),
              "Unable to save to '" + (dir_ / "no/such/x.torrent") + "'.");
}

}  // namespace
}  // namespace kv
