#include "engine/resume_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/resume_entry.h"
#include "engine/torrent_state.h"
#include "engine/tracker_client.h"
#include "settings/bencoded_file.h"
#include "tests/support/engine_harness.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/planted_links.h"
#include "util/front_end.h"
#include "util/log_store.h"

namespace kv {
namespace {

using test::EngineHarness;
using test::TorrentFixture;

constexpr uint32_t kNow = 1'700'000'000;

// A torrent made from the fixture's .torrent as the loader makes it, not listed anywhere.
std::unique_ptr<Torrent> Reload(const Torrent& t, const EngineConfig& config) {
    return TorrentCreate(TorrentLoad(t.torrent_path), config);
}

std::string Encoded(BValue entry, bool drop_time = true) {
    if (drop_time) {
        auto& d = entry.dict();
        std::erase_if(d, [](const BEntry& e) { return e.key == "time"; });
    }
    return BEncode(entry);
}

BValue& Key(BValue& entry, const char* key) {
    return BDictSet(entry, key);
}

// Four-block pieces, so that partial pieces have room.
TorrentFixture FourBlockPieces() {
    TorrentFixture f = test::SmallMultiFile(4);
    f.piece_length = 65536;
    return f;
}

class ResumeEntryTest : public ::testing::Test {
  protected:
    EngineHarness h;
};

// Every key the builder writes comes back: building the entry of the restored torrent gives
// the same bytes.
TEST_F(ResumeEntryTest, EveryKeyRoundTrips) {
    Torrent& t = h.Add(FourBlockPieces());
    std::lock_guard lock(EngineLock);
    t.uploaded = 5'000'000'000;
    t.downloaded = 123'456;
    t.tracker_mode = kTrackerStartedReported;
    t.job_flags |= kJobCompletionHandled | kJobSuperSeeding;
    t.bandwidth_priority = 2;
    t.rate_limiter.upload_limit = 10240;
    t.rate_limiter.download_limit = 20480;
    t.runtime = 3600;
    t.seed_time = 60;
    t.queue_order = 12;
    t.wanted_seed_time = 7200;
    t.wanted_ratio = 2500;
    t.storage->files()[1].priority = 0;
    t.storage->files()[1].in_part_file = true;
    t.storage->files()[2].priority = 12;
    t.tiers.clear();
    TierAddUrl(t, "http://one.example/announce", nullptr);
    TrackerTier& two = TierAddUrl(t, "http://two.example/a", nullptr);
    TierAddUrl(t, "http://two.example/b", &two);
    PeerRecord* fresh =
        PeerRecordAdd(t, nullptr, std::nullopt, 0x0A000001, 6881, PeerSource::kTracker);
    fresh->last_seen = kNow - 10;
    PeerRecord* old =
        PeerRecordAdd(t, nullptr, std::nullopt, 0x0A000002, 6882, PeerSource::kTracker);
    old->last_seen = kNow - kResumePeerMaxAge;
    ASSERT_TRUE(t.picker.MarkHad(PieceIndex(0)));
    PeerRecord owner;
    const uint8_t blocks_0_and_2 = 0x05;
    ASSERT_TRUE(t.picker.RestorePartial(PieceIndex(1), {&blocks_0_and_2, 1}, owner));
    t.state = kStateQueued | kStateDataChecked;

    const BValue entry = ResumeBuildEntry(t, false, kNow);
    EXPECT_EQ(BDictGetStringN(entry, "peers", 6)->substr(0, 4), std::string("\x01\x00\x00\x0a", 4))
        << "address as a little-endian value; the stale record is left out";
    EXPECT_EQ(*BDictGetString(entry, "prio"), std::string("\x08\x80\x0c", 3));

    std::unique_ptr<Torrent> back = Reload(t, h.engine_config);
    EXPECT_EQ(ResumeApplyEntry(*back, entry, h.engine_config, kNow), kResumeStart);
    EXPECT_EQ(back->picker.pieces_had(), 1u);
    const PartialPiece* partial = back->picker.FindPartial(PieceIndex(1));
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->unwritten, 2u);
    EXPECT_EQ(back->picker.completed_bytes(), t.picker.completed_bytes());
    ASSERT_EQ(back->peer_records.size(), 1u);
    EXPECT_EQ(back->peer_records[0]->last_seen, kNow - kResumePeerRestoredAge);
    EXPECT_EQ(back->peer_records[0]->source, PeerSource::kResume);
    back->state = t.state;  // the loader starts it once listed
    EXPECT_EQ(Encoded(ResumeBuildEntry(*back, false, kNow)), Encoded(entry));
    // The restored blocks' owner is nobody's: drop them before `owner` goes.
    t.picker.DropAllPartials();
}

TEST_F(ResumeEntryTest, StartedFollowsTheState) {
    Torrent& t = h.Add(test::SmallSingleFile());
    const struct {
        uint8_t state;
        int32_t started;
    } cases[] = {
        {0, kResumeStopped},
        {kStateError, kResumeStopped},
        {kStateQueued, kResumeStart},
        {kStateRunning | kStateQueued, kResumeStart},
        {kStateRunning, kResumeForceStart},
        {kStateChecking | kStateStartAfterCheck, kResumeForceStart},
    };
    std::lock_guard lock(EngineLock);
    for (const auto& c : cases) {
        t.state = c.state;
        std::unique_ptr<Torrent> back = Reload(t, h.engine_config);
        EXPECT_EQ(ResumeApplyEntry(*back, ResumeBuildEntry(t, false, kNow), h.engine_config, kNow),
                  c.started)
            << int(c.state);
    }
    t.state = 0;
}

// valid: DataChecked alone counts at the final save; otherwise the data must also be
// unchanged since the load.
TEST_F(ResumeEntryTest, ValidNeedsUnchangedDataExceptAtTheFinalSave) {
    Torrent& t = h.Add(test::SmallMultiFile());
    std::lock_guard lock(EngineLock);
    t.state = kStateDataChecked;
    EXPECT_EQ(BDictGetInt(ResumeBuildEntry(t, false, kNow), "valid", -1), 1);
    t.job_flags &= static_cast<uint8_t>(~kJobDataUnchanged);  // a block was written
    EXPECT_EQ(BDictGetInt(ResumeBuildEntry(t, false, kNow), "valid", -1), 0);
    BValue final_entry = ResumeBuildEntry(t, true, kNow);
    EXPECT_EQ(BDictGetInt(final_entry, "valid", -1), 1);
    t.state = 0;
    EXPECT_EQ(BDictGetInt(ResumeBuildEntry(t, true, kNow), "valid", -1), 0);

    // Reading it back: valid sets DataChecked and "unchanged", but only together with have.
    std::unique_ptr<Torrent> back = Reload(t, h.engine_config);
    (void)ResumeApplyEntry(*back, final_entry, h.engine_config, kNow);
    EXPECT_TRUE(back->state & kStateDataChecked);
    EXPECT_TRUE(back->job_flags & kJobDataUnchanged);
    BDictSet(final_entry, "have") = BValue();  // kNone: not a string any more
    back = Reload(t, h.engine_config);
    (void)ResumeApplyEntry(*back, final_entry, h.engine_config, kNow);
    EXPECT_FALSE(back->state & kStateDataChecked);
}

// A piece with all four blocks written comes back with three: the last one is downloaded,
// written and hashed through the normal road.
TEST_F(ResumeEntryTest, AFullyWrittenPartialKeepsOneBlockToDownload) {
    Torrent& t = h.Add(FourBlockPieces());
    std::lock_guard lock(EngineLock);
    BValue entry = ResumeBuildEntry(t, false, kNow);
    BValue& blocks = Key(entry, "blocks");
    BSetString(BListAppend(blocks), std::string("\x01\x00\x00\x00\x0f", 5));
    BSetString(BListAppend(blocks), std::string("\x09\x00\x00\x00\x0f", 5));  // no such piece
    BSetString(BListAppend(blocks), std::string("\x00\x00\x00\x00", 4));      // too short
    std::unique_ptr<Torrent> back = Reload(t, h.engine_config);
    (void)ResumeApplyEntry(*back, entry, h.engine_config, kNow);
    ASSERT_EQ(back->picker.partials().size(), 1u);
    const PartialPiece& p = back->picker.partials()[0];
    EXPECT_EQ(p.piece, PieceIndex(1));
    EXPECT_EQ(p.unwritten, 1u);
    EXPECT_EQ(p.unrequested, 1u);
    EXPECT_EQ(back->picker.completed_bytes(), 3u * kBlockSize);
    back->picker.DropAllPartials();
}

// Values of the wrong kind or size take their defaults, each on its own.
TEST_F(ResumeEntryTest, MalformedValuesTakeTheirDefaults) {
    Torrent& t = h.Add(FourBlockPieces());
    std::lock_guard lock(EngineLock);
    t.storage->files()[0].priority = 4;
    t.picker.MarkHad(PieceIndex(2));
    BValue entry = ResumeBuildEntry(t, false, kNow);
    BSetString(Key(entry, "prio"), "\x01");      // one byte for three files
    BSetString(Key(entry, "have"), "\xff\xff");  // one byte too many
    BSetString(Key(entry, "uploaded"), "12");    // a string where a number belongs
    BSetInt(Key(entry, "blocksize"), 0);         // would divide by zero
    BSetInt(Key(entry, "prio2"), 9);
    BSetString(Key(entry, "peers"), std::string(7, '\x01'));
    BMakeList(Key(entry, "trackers"));  // no tier at all
    std::unique_ptr<Torrent> back = Reload(t, h.engine_config);
    (void)ResumeApplyEntry(*back, entry, h.engine_config, kNow);
    EXPECT_EQ(back->storage->files()[0].priority.load(), TorrentFile::kDefaultPriority);
    EXPECT_EQ(back->picker.pieces_had(), 0u);
    EXPECT_EQ(back->uploaded, 0u);
    EXPECT_EQ(back->block_size, kEngineBlockSize);
    EXPECT_EQ(back->bandwidth_priority, 1);
    EXPECT_TRUE(back->peer_records.empty());
    EXPECT_TRUE(back->tiers.empty());
}

// resume.dat is outside input too: a tracker URL that could not go into a request is left
// out.
TEST_F(ResumeEntryTest, TrackerUrlsThatCannotGoOnTheWireAreLeftOut) {
    Torrent& t = h.Add(FourBlockPieces());
    std::lock_guard lock(EngineLock);
    BValue entry = ResumeBuildEntry(t, false, kNow);
    BValue& trackers = Key(entry, "trackers");
    BMakeList(trackers);
    BSetString(BListAppend(trackers), "http://127.0.0.1/a\r\nX-Injected: yes\r\n\r\nGET /x");
    BValue& tier = BListAppend(trackers);
    BMakeList(tier);
    BSetString(BListAppend(tier), "http://127.0.0.1:99999/announce");
    BSetString(BListAppend(tier), "http://127.0.0.1:6969/announce");
    std::unique_ptr<Torrent> back = Reload(t, h.engine_config);
    (void)ResumeApplyEntry(*back, entry, h.engine_config, kNow);
    ASSERT_EQ(back->tiers.size(), 1u);
    EXPECT_EQ(back->tiers[0]->urls, std::vector<std::string>{"http://127.0.0.1:6969/announce"});
}

// A wrong info hash or an unusable path leaves the torrent as its .torrent made it, stopped.
TEST_F(ResumeEntryTest, WrongInfoOrPathIgnoresTheEntry) {
    Torrent& t = h.Add(test::SmallSingleFile());
    std::lock_guard lock(EngineLock);
    t.state = kStateQueued;
    t.picker.MarkHad(PieceIndex(0));
    t.uploaded = 99;
    const BValue good = ResumeBuildEntry(t, false, kNow);
    t.state = 0;
    const struct {
        const char* key;
        std::string value;
    } cases[] = {
        {"info", std::string(20, 'x')},
        {"info", "short"},
        {"path", ""},
        {"path", h.data_dir() + "/../../etc/passwd"},
        {"path", h.data_dir() + "/.."},
        {"path", h.data_dir() + "/"},
        {"path", h.data_dir() + std::string("/movie.bin\0/x", 13)},
    };
    for (const auto& c : cases) {
        BValue entry;
        BMakeDict(entry);
        entry.dict() = good.dict();
        BSetString(Key(entry, c.key), c.value);
        std::unique_ptr<Torrent> back = Reload(t, h.engine_config);
        const std::string before = back->storage->FullPath(0);
        EXPECT_EQ(ResumeApplyEntry(*back, entry, h.engine_config, kNow), kResumeStopped) << c.key;
        EXPECT_EQ(back->storage->FullPath(0), before) << c.value;
        EXPECT_EQ(back->uploaded, 0u);
        EXPECT_EQ(back->picker.pieces_had(), 0u);
    }
}

TEST(ResumeKeyAllowedTest, OnlyCopiesDirectlyInsideTheTorrentFolders) {
    const std::vector<std::string> folders = {"/home/u/.config/Kavolin/", "/data/torrents"};
    const struct {
        std::string key;
        bool allowed;
    } cases[] = {
        {"/home/u/.config/Kavolin/a.torrent", true},
        {"/data/torrents/b.torrent", true},
        {"/data/torrents/sub/b.torrent", false},
        {"/data/torrents/../../etc/passwd", false},
        {"/home/u/.config/Kavolin/./a.torrent", false},
        {"/data/torrents/", false},
        {"/data/torrents/..", false},
        {"/etc/passwd", false},
        {"a.torrent", false},
        {std::string("/data/torrents/b.torrent\0/../x", 30), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResumeKeyAllowed(c.key, folders), c.allowed) << c.key;
    // A settings directory given as the working directory names its copies "./name".
    EXPECT_TRUE(ResumeKeyAllowed("./a.torrent", {""}));
    EXPECT_FALSE(ResumeKeyAllowed("./..", {""}));
}

// ---- The whole file ---------------------------------------------------------------------

class ResumeFileTest : public ::testing::Test {
  protected:
    ResumeFileTest() { h.engine->resume_path = ResumeFilePath(h.dir.path() + "/"); }

    // A second engine, as after a restart, reading the first one's file.
    std::unique_ptr<EngineHarness> Restart() {
        auto next = std::make_unique<EngineHarness>();
        next->engine->resume_path = h.engine->resume_path;
        return next;
    }

    std::vector<std::string> folders() const { return {h.torrent_dir()}; }

    EngineHarness h;
};

TEST_F(ResumeFileTest, TorrentsComeBackInOrderAndStartAsSaved) {
    Torrent& queued = h.Add(test::SmallMultiFile(1));
    Torrent& forced = h.Add(test::SmallSingleFile(2));
    Torrent& stopped = h.Add(test::SmallMultiFile(3));
    Torrent& paused = h.Add(test::SmallSingleFile(4));
    {
        std::lock_guard lock(EngineLock);
        TorrentStart(*h.engine, queued);
        TorrentForceStart(*h.engine, forced);
        stopped.uploaded = 777;
        TorrentForceStart(*h.engine, paused);
        TorrentPause(*h.engine, paused);
    }
    ASSERT_TRUE(ResumeSave(*h.engine, false));

    auto next = Restart();
    const ResumeLoadResult r = ResumeLoad(*next->engine, folders());
    EXPECT_EQ(r.state, ResumeFileState::kLoaded);
    EXPECT_EQ(r.torrents, 4u);
    std::lock_guard lock(EngineLock);
    const TorrentList& list = next->engine->torrents;
    ASSERT_EQ(list.size(), 4u);
    // The file's keys are sorted paths; the queue order says which came first.
    std::vector<InfoHash> by_order;
    for (int32_t order : {8, 10, 12}) {
        for (const auto& t : list) {
            if (t->queue_order == order) by_order.push_back(t->info_hash);
        }
    }
    EXPECT_EQ(by_order,
              (std::vector<InfoHash>{queued.info_hash, forced.info_hash, stopped.info_hash}));
    for (const auto& t : list) {
        if (t->info_hash == queued.info_hash) {
            EXPECT_TRUE(t->state & kStateQueued);
        }
        if (t->info_hash == forced.info_hash) {
            EXPECT_TRUE(t->state & kStateRunning);
            EXPECT_FALSE(t->state & kStateQueued);
        }
        if (t->info_hash == stopped.info_hash) {
            EXPECT_EQ(t->state & (kStateRunning | kStateQueued), 0);
            EXPECT_EQ(t->uploaded, 777u);
        }
        // The user's pause is kept; only the paused torrent comes back paused.
        EXPECT_EQ((t->state & kStatePaused) != 0, t->info_hash == paused.info_hash);
        if (t->info_hash == paused.info_hash) {
            EXPECT_TRUE(t->state & kStateRunning);
        }
    }
}

// Stopping many running torrents at once writes the file once, after the last stop, and it
// records every stop; the save at exit is never held back.
TEST_F(ResumeFileTest, ABatchOfStopsSavesOnceAtItsEnd) {
    Torrent& a = h.Add(test::SmallMultiFile(1));
    Torrent& b = h.Add(test::SmallSingleFile(2));
    std::lock_guard lock(EngineLock);
    TorrentForceStart(*h.engine, a);
    TorrentForceStart(*h.engine, b);
    {
        const ResumeSaveBatch outer(*h.engine);
        {
            const ResumeSaveBatch inner(*h.engine);
            TorrentStop(*h.engine, a);
        }
        TorrentStop(*h.engine, b);
        EXPECT_FALSE(std::filesystem::exists(h.engine->resume_path));
    }
    ASSERT_TRUE(std::filesystem::exists(h.engine->resume_path));
    auto next = Restart();
    ASSERT_EQ(ResumeLoad(*next->engine, folders()).torrents, 2u);
    for (const auto& t : next->engine->torrents)
        EXPECT_EQ(t->state & (kStateRunning | kStateQueued), 0);

    ASSERT_TRUE(std::filesystem::remove(h.engine->resume_path));
    const ResumeSaveBatch batch(*h.engine);
    ASSERT_TRUE(ResumeSave(*h.engine, true));
    EXPECT_TRUE(std::filesystem::exists(h.engine->resume_path));
}

// A torrent given twice (two copies of one .torrent) comes back once.
TEST_F(ResumeFileTest, TwoKeysOfOneTorrentLoadItOnce) {
    Torrent& t = h.Add(test::SmallMultiFile());
    ASSERT_TRUE(ResumeSave(*h.engine, false));
    const std::string copy = h.torrent_dir() + "/zz-copy.torrent";
    ASSERT_TRUE(FileWriteAll(copy, *FileReadAll(t.torrent_path)));
    BValue dict = *LoadBencodedFile(h.engine->resume_path);
    const BValue entry = dict.dict()[0].value;  // a copy: the insertion may move the entries
    BDictSet(dict, copy) = entry;
    ASSERT_TRUE(BSaveFile(dict, h.engine->resume_path));
    auto next = Restart();
    EXPECT_EQ(ResumeLoad(*next->engine, folders()).torrents, 1u);
}

// An entry that names a file outside the torrent folders is dropped before its file is read:
// a .torrent there is not loaded, and removing the torrents later could never delete it.
TEST_F(ResumeFileTest, KeysOutsideTheTorrentFoldersAreLeftAlone) {
    Torrent& t = h.Add(test::SmallMultiFile());
    ASSERT_TRUE(ResumeSave(*h.engine, false));
    const std::string outside = h.dir.path() + "/elsewhere.torrent";
    ASSERT_TRUE(FileWriteAll(outside, *FileReadAll(t.torrent_path)));
    BValue dict = *LoadBencodedFile(h.engine->resume_path);
    BValue entry = dict.dict()[0].value;
    dict.dict().clear();
    BDictSet(dict, outside) = entry;
    BDictSet(dict, h.torrent_dir() + "/../elsewhere.torrent") = entry;
    ASSERT_TRUE(BSaveFile(dict, h.engine->resume_path));
    auto next = Restart();
    EXPECT_EQ(ResumeLoad(*next->engine, folders()).torrents, 0u);
    EXPECT_TRUE(std::filesystem::exists(outside));
}

// Cut anywhere, the file still gives every torrent whose entry lies before the cut, and the
// damaged original is kept beside it.
TEST_F(ResumeFileTest, ATruncatedFileKeepsTheTorrentsBeforeTheDamage) {
    std::vector<InfoHash> hashes;
    for (uint8_t seed = 1; seed <= 3; ++seed) {
        Torrent& t = h.Add(test::SmallMultiFile(seed));
        std::lock_guard lock(EngineLock);
        t.picker.MarkHad(PieceIndex(seed));
        hashes.push_back(t.info_hash);
    }
    ASSERT_TRUE(ResumeSave(*h.engine, false));
    const std::string whole = *FileReadAll(h.engine->resume_path);
    // Where each torrent's entry ends, in file order.
    BValue dict;
    ASSERT_TRUE(BDecode(whole.data(), whole.data() + whole.size(), dict));
    std::vector<size_t> entry_ends;
    BValue prefix;
    BMakeDict(prefix);
    for (const BEntry& e : dict.dict()) {
        prefix.dict().push_back(e);
        entry_ends.push_back(BEncode(prefix).size() - 1);  // without the closing 'e'
    }

    auto next = Restart();
    const std::string bad = next->engine->resume_path + kDamagedFileSuffix;
    for (size_t cut = 0; cut < whole.size(); cut += 7) {
        std::ofstream(next->engine->resume_path, std::ios::binary | std::ios::trunc)
            << whole.substr(0, cut);
        std::filesystem::remove(bad);
        const ResumeLoadResult r = ResumeLoad(*next->engine, folders());
        EXPECT_EQ(r.state, ResumeFileState::kDamaged) << cut;
        EXPECT_EQ(FileReadAll(bad).value_or("none"), cut ? whole.substr(0, cut) : "none") << cut;
        std::lock_guard lock(EngineLock);
        size_t whole_entries = 0;
        for (size_t end : entry_ends)
            whole_entries += end <= cut;
        EXPECT_GE(r.torrents, whole_entries) << cut;
        for (size_t i = 0; i < whole_entries; ++i) {
            const Torrent& saved = *h.engine->torrents[i];
            bool found = false;
            for (const auto& t : next->engine->torrents) {
                if (t->info_hash != saved.info_hash) continue;
                found = true;
                EXPECT_EQ(t->picker.pieces_had(), 1u) << cut;
                EXPECT_EQ(t->storage->base_directory(), saved.storage->base_directory());
            }
            EXPECT_TRUE(found) << "entry " << i << " cut at " << cut;
        }
        next->engine->torrents.clear();
    }
}

// Torrents lost to damage are told to the person at every such start, not only logged.
TEST_F(ResumeFileTest, DamageIsToldThroughTheFrontEnd) {
    h.Add(test::SmallMultiFile(1));
    h.Add(test::SmallMultiFile(2));
    ASSERT_TRUE(ResumeSave(*h.engine, false));
    const std::string whole = *FileReadAll(h.engine->resume_path);
    std::ofstream(h.engine->resume_path, std::ios::binary | std::ios::trunc)
        << whole.substr(0, whole.size() - 20);
    std::vector<Prompt> told;
    SetPromptHandler([&](const Prompt& p) {
        told.push_back(p);
        return PromptAnswer::kOk;
    });
    auto next = Restart();
    const ResumeLoadResult r = ResumeLoad(*next->engine, folders());
    SetPromptHandler(nullptr);
    EXPECT_EQ(r.state, ResumeFileState::kDamaged);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].buttons, PromptButtons::kOk);
    EXPECT_EQ(told[0].icon, PromptIcon::kWarning);
    EXPECT_EQ(told[0].text, "The resume file " + h.engine->resume_path + " is damaged. " +
                                std::to_string(r.torrents) + " torrent" +
                                (r.torrents == 1 ? " in front of the damage was"
                                                 : "s in front of the damage were") +
                                " loaded; any after it are missing. The damaged file is kept as " +
                                h.engine->resume_path + ".bad.");

    // A whole file says nothing.
    ASSERT_TRUE(ResumeSave(*h.engine, false));
    auto again = Restart();
    SetPromptHandler([&](const Prompt& p) {
        told.push_back(p);
        return PromptAnswer::kOk;
    });
    EXPECT_EQ(ResumeLoad(*again->engine, folders()).state, ResumeFileState::kLoaded);
    SetPromptHandler(nullptr);
    EXPECT_EQ(told.size(), 1u);
}

// The file is replaced whole or not at all: a save that fails half-way (the disk full)
// leaves the last good file as it was and no temporary file. The failure is said, once for
// a run of failures, and forgotten when a save works again.
TEST_F(ResumeFileTest, AFailedSaveLeavesTheOldFileAndIsSaid) {
    Torrent& t = h.Add(test::SmallMultiFile());
    ASSERT_TRUE(ResumeSave(*h.engine, false));
    EXPECT_EQ(ResumeSaveError(*h.engine), "");
    const std::string before = *FileReadAll(h.engine->resume_path);
    {
        std::lock_guard lock(EngineLock);
        t.uploaded = 42;
    }
    uint64_t seen = 0;
    (void)GlobalLogStore().LinesSince(&seen);
    {
        const test::FileSizeLimit full(before.size() / 2);
        EXPECT_FALSE(ResumeSave(*h.engine, false));
        EXPECT_FALSE(ResumeSave(*h.engine, true));
    }
    EXPECT_EQ(FileReadAll(h.engine->resume_path), before);
    EXPECT_EQ(ListDirectory(h.dir.path()),
              (std::vector<std::string>{"data", "resume.dat", "torrents"}));
    const std::string said = ResumeSaveError(*h.engine);
    EXPECT_EQ(said, "Unable to save the resume file " + h.engine->resume_path + ": " +
                        ErrorText(ErrorFromErrno(EFBIG)));
    const std::vector<std::string> logged = GlobalLogStore().LinesSince(&seen);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].ends_with(said)) << logged[0];

    ASSERT_TRUE(ResumeSave(*h.engine, false));
    EXPECT_EQ(ResumeSaveError(*h.engine), "");
    EXPECT_NE(FileReadAll(h.engine->resume_path), before);
}

// A folder standing where resume.dat belongs fails every save, with the reason.
TEST_F(ResumeFileTest, AFolderAtTheResumePathFailsTheSave) {
    h.Add(test::SmallMultiFile());
    ASSERT_EQ(CreateDirectories(h.engine->resume_path), kErrSuccess);
    EXPECT_FALSE(ResumeSave(*h.engine, true));
    EXPECT_NE(ResumeSaveError(*h.engine).find(ErrorText(ErrorFromErrno(EISDIR))), std::string::npos)
        << ResumeSaveError(*h.engine);
    EXPECT_TRUE(IsDirectory(h.engine->resume_path));
}

// Links planted at the names a temporary resume.dat could get never take the save outside
// the settings folder.
TEST_F(ResumeFileTest, PlantedLinksAreNeverFollowed) {
    h.Add(test::SmallMultiFile());
    test::TempDir elsewhere;
    const test::PlantedLinks planted(h.engine->resume_path, elsewhere.path());
    ASSERT_TRUE(ResumeSave(*h.engine, false));
    ASSERT_TRUE(ResumeSave(*h.engine, true));
    planted.ExpectUntouched();
    EXPECT_EQ(planted.OtherNames(h.dir.path()),
              (std::vector<std::string>{"data", "resume.dat", "torrents"}));
    auto next = Restart();
    EXPECT_EQ(ResumeLoad(*next->engine, folders()).torrents, 1u);
}

// The uploaded count the file holds for its only torrent.
int64_t SavedUploaded(const std::string& path) {
    const std::optional<BValue> dict = LoadBencodedFile(path);
    if (!dict || !dict->IsDict() || dict->dict().size() != 1) return -1;
    return BDictGetInt64(dict->dict()[0].value, "uploaded", -1);
}

// True when another thread can take EngineLock at once: nobody holds it.
bool EngineLockFree() {
    return std::async(std::launch::async,
                      [] {
                          if (!EngineLock.try_lock()) return false;
                          EngineLock.unlock();
                          return true;
                      })
        .get();
}

// The file is encoded under EngineLock and written once the lock is let go; a save asked for
// under the lock (a stop) is written by the writer's thread after the lock is let go.
TEST_F(ResumeFileTest, TheFileIsWrittenOutsideTheEngineLock) {
    Torrent& t = h.Add(test::SmallMultiFile());
    int writes = 0;
    bool lock_free = false;
    h.engine->resume_writer.before_write = [&](const ResumeSnapshot&) {
        ++writes;
        lock_free = EngineLockFree();
    };
    ASSERT_TRUE(ResumeSave(*h.engine, false));
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(lock_free);

    std::atomic<bool> released{false};
    bool written_after_release = false;
    std::thread::id writer;
    h.engine->resume_writer.before_write = [&](const ResumeSnapshot&) {
        writer = std::this_thread::get_id();
        // Bounded: a write made inside the stop, under the lock, would wait here in vain.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!released.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        written_after_release = released.load();
    };
    {
        std::lock_guard lock(EngineLock);
        TorrentForceStart(*h.engine, t);
        ASSERT_TRUE(t.state & kStateRunning);
        t.uploaded = 4321;
        TorrentStop(*h.engine, t);
    }
    released.store(true);
    h.engine->resume_writer.Flush();
    EXPECT_TRUE(written_after_release);
    EXPECT_NE(writer, std::this_thread::get_id());
    EXPECT_EQ(SavedUploaded(h.engine->resume_path), 4321);
}

// Saves reach the disk in whatever order they leave the lock; the file always ends with the
// newest state taken.
TEST_F(ResumeFileTest, AnOlderSnapshotNeverReplacesANewerOne) {
    Torrent& t = h.Add(test::SmallMultiFile());
    ResumeWriter& writer = h.engine->resume_writer;
    ResumeSnapshot older;
    ResumeSnapshot newer;
    {
        std::lock_guard lock(EngineLock);
        t.uploaded = 1;
        older = ResumeSnapshotTake(*h.engine, false);
        t.uploaded = 2;
        newer = ResumeSnapshotTake(*h.engine, false);
    }
    ASSERT_TRUE(writer.Write(newer));
    int writes = 0;
    writer.before_write = [&](const ResumeSnapshot&) { ++writes; };
    EXPECT_TRUE(writer.Write(older));  // the newer state is on disk: nothing to do
    writer.Post(older);
    writer.Flush();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(SavedUploaded(h.engine->resume_path), 2);
    writer.before_write = nullptr;

    // Several threads, each changing the torrent and then saving: whichever save leaves the
    // lock last, the file holds the last change.
    constexpr int kThreads = 4;
    constexpr int kSaves = 10;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < kSaves; ++j) {
                {
                    std::lock_guard lock(EngineLock);
                    ++t.uploaded;
                }
                EXPECT_TRUE(ResumeSave(*h.engine, false));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(SavedUploaded(h.engine->resume_path), 2 + kThreads * kSaves);
}

TEST_F(ResumeFileTest, AFailedSaveAsksUntilCancelled) {
    h.Add(test::SmallMultiFile());
    h.engine->resume_path = h.dir.path() + "/no-such-folder/resume.dat";
    int asked = 0;
    SetPromptHandler([&](const Prompt& p) {
        EXPECT_EQ(p.buttons, PromptButtons::kRetryCancel);
        EXPECT_NE(p.text.find("Unable to save the resume file."), std::string::npos);
        return ++asked < 3 ? PromptAnswer::kRetry : PromptAnswer::kCancel;
    });
    EXPECT_FALSE(ResumeSaveWithRetry(*h.engine, true));
    SetPromptHandler(nullptr);
    EXPECT_EQ(asked, 3);
    // Once the folder exists the same save lands.
    ASSERT_EQ(CreateDirectories(h.dir.path() + "/no-such-folder"), kErrSuccess);
    EXPECT_TRUE(ResumeSaveWithRetry(*h.engine, true));
}

}  // namespace
}  // namespace kv
