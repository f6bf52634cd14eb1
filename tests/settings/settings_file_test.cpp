/*
 * Checks the settings file. The three records are saved into settings.dat inside a directory given
 * with a trailing slash, loaded back, and read entry by entry under the row rules of
 * SettingsFromBValue. Loading reports kLoaded, kMissing or kDamaged. A damaged file stays in place
 * and is copied to settings.dat.bad, and what it still holds is salvaged, with every other row at
 * its default. A save must either fully replace the file or leave the old one untouched, and must
 * not write through links planted where a temporary file could go. Records are compared through
 * Snapshot, which is keyed by setting key.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "bencode/bvalue.h"
#include "os/file.h"
#include "tests/settings/test_records.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/planted_links.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using test::Snapshot;
using test::TestRecords;

// Gives every row a value that differs from its default and survives the file: integers
// inside a row's range, blobs with NUL and high bytes, a distinct pattern per bytes block.
void FillEveryRowWithNonDefaults(const SettingsRecords& records) {
    // n numbers the rows across all tables, so each row gets its own integer and byte pattern.
    int n = 0;
    for (uint16_t t = 0; t < kSettingTableCount; ++t) {
        for (const SettingDef& row : SettingTable(t)) {
            ++n;
            SettingField field = row.field(records);
            switch (row.type()) {
                case SettingType::kText:
                    *std::get<std::string*>(field) = std::string("text of ") + row.key;
                    break;
                case SettingType::kBlob:
                    *std::get<std::string*>(field) = std::string("b\0\xff", 3) + row.key;
                    break;
                case SettingType::kBytes: {
                    auto block = std::get<std::span<uint8_t>>(field);
                    for (size_t i = 0; i < block.size(); ++i)
                        block[i] = uint8_t(i * 7 + n);
                    break;
                }
                case SettingType::kInt64:
                    // 2^40 plus n needs more than 32 bits, so a round trip proves int64 rows are
                    // not narrowed.
                    SettingPutInt(field, (int64_t(1) << 40) + n);
                    break;
                default: {
                    // A ranged row takes whichever bound its default is not equal to, which is in
                    // range and differs from the default. Bool rows flip, and unranged byte rows
                    // keep the low byte of def + n.
                    int64_t value = row.def + n;
                    if (row.type() == SettingType::kBool) value = row.def ? 0 : 1;
                    if (row.type() == SettingType::kByte) value &= 0xFF;
                    if (row.min <= row.max) value = row.def == row.min ? row.max : row.min;
                    SettingPutInt(field, value);
                }
            }
            // A failing ASSERT returns only from this helper, and the calling test carries on.
            ASSERT_FALSE(SettingIsDefault(row, records)) << row.key;
        }
    }
}

TEST(SettingsFileTest, EveryRowRoundTripsThroughTheFile) {
    test::TempDir dir;
    TestRecords saved;
    FillEveryRowWithNonDefaults(saved.records);
    // The directory is given with a trailing slash, and the file lands at settings.dat inside it.
    ASSERT_TRUE(SettingsSave(dir.path() + "/", saved.records));

    TestRecords loaded;
    EXPECT_EQ(SettingsLoad(dir.path() + "/", loaded.records), SettingsFileState::kLoaded);
    // Comparing whole snapshots covers every row at once, including text, blobs and byte blocks.
    EXPECT_EQ(Snapshot(loaded.records), Snapshot(saved.records));
}

TEST(SettingsFileTest, MissingFileGivesEveryDefault) {
    test::TempDir dir;
    TestRecords r;
    // An absent file is kMissing, not kDamaged, and leaves no settings.dat.bad behind.
    EXPECT_EQ(SettingsLoad(dir.path() + "/", r.records), SettingsFileState::kMissing);
    for (uint16_t t = 0; t < kSettingTableCount; ++t) {
        for (const SettingDef& row : SettingTable(t)) {
            EXPECT_TRUE(SettingIsDefault(row, r.records)) << row.key;
        }
    }
    EXPECT_EQ(r.main.bind_port, 32459);
    EXPECT_EQ(r.main.language, -1);
    EXPECT_EQ(r.main.update_gui_every, 1);
    EXPECT_EQ(r.engine.queue_start_hysteresis, 500);
    EXPECT_EQ(r.disk.diskio_write_queue_size, 1000);
    EXPECT_FALSE(PathExists(dir / "settings.dat.bad"));
}

TEST(SettingsFileTest, SavingDefaultsWritesOnlyTextBlocksBlobsAndStatistics) {
    test::TempDir dir;
    TestRecords r;
    SettingsFromBValue(BValue(), r.records);
    ASSERT_TRUE(SettingsSave(dir.path() + "/", r.records));

    auto file = FileReadAll(dir / "settings.dat");
    ASSERT_TRUE(file);
    BValue dict;
    ASSERT_TRUE(BDecode(file->data(), file->data() + file->size(), dict));
    for (uint16_t t = 0; t < kSettingTableCount; ++t) {
        for (const SettingDef& row : SettingTable(t)) {
            // Only integer rows of 32 bits or less are left out at their defaults; int64 rows,
            // text, blobs and byte blocks are always written, even when empty.
            const bool integer_at_default = row.type() == SettingType::kInt32 ||
                                            row.type() == SettingType::kByte ||
                                            row.type() == SettingType::kBool;
            EXPECT_EQ(BDictFind(dict, row.key) != nullptr, !integer_at_default) << row.key;
        }
    }
    // The schedule is written as a 168-byte string, and bind_ip appears with its empty default.
    EXPECT_EQ(BDictGetStringN(dict, "sched_table", 168) != nullptr, true);
    EXPECT_EQ(*BDictGetString(dict, "bind_ip"), "");
}

// Builds a dictionary from key and value pairs so a test can load exactly the entries it names.
BValue Dict(std::initializer_list<std::pair<const char*, BValue>> entries) {
    BValue dict;
    BMakeDict(dict);
    for (const auto& [key, value] : entries)
        BDictSet(dict, key) = value;
    return dict;
}
BValue Int(int64_t v) {
    BValue value;
    BSetInt64(value, v);
    return value;
}
BValue Str(std::string s) {
    BValue value;
    BSetString(value, std::move(s));
    return value;
}

TEST(SettingsFileTest, StoredValuesAreReadByTheRowsRules) {
    TestRecords r;
    r.main.gu.fill(0xAA);  // an identifier made before loading
    r.main.lv_files = "kept";
    // Each key is read by its own row's rule. mainwnd holds exactly the block's ten bytes and is
    // taken, while gu's 15 bytes do not fit its 16-byte block.
    SettingsFromBValue(Dict({
                           {"conns_globally", Int(0)},         // 0 stands for the default
                           {"ul_slots_per_torrent", Int(0)},   // but not here
                           {"bind_port", Str("6881")},         // wrong kind: default
                           {"bind_ip", Int(5)},                // wrong kind: default text
                           {"gu", Str(std::string(15, 'x'))},  // wrong size: block kept
                           {"mainwnd", Str(std::string(10, '\x01'))},
                           {"lv_overview", Str(std::string("\0\1", 2))},
                           {"upnp", Int(0x1FF)},                      // the low byte
                           {"update_gui_every", Int(0x103)},          // past its range: default
                           {"cur_tip", Int((int64_t(1) << 32) + 7)},  // the low 32 bits
                           {"tu", Int(int64_t(1) << 50)},
                           {"language", Int(-1)},
                           {"diskio.delay", Int(250)},
                           {"peer.lazy_bitfield", Int(1)},
                       }),
                       r.records);
    EXPECT_EQ(r.main.conns_globally, 200);
    EXPECT_EQ(r.main.ul_slots_per_torrent, 0);
    EXPECT_EQ(r.main.bind_port, 32459);
    EXPECT_EQ(r.main.bind_ip, "");
    EXPECT_EQ(r.main.gu[0], 0xAA);
    EXPECT_EQ(r.main.gu[15], 0xAA);
    EXPECT_EQ(r.main.mainwnd[9], 1);
    EXPECT_EQ(r.main.lv_overview, std::string("\0\1", 2));
    EXPECT_EQ(r.main.lv_files, "kept");  // a blob the file does not hold is left alone
    EXPECT_EQ(r.main.upnp, 0xFF);
    EXPECT_EQ(r.main.update_gui_every, kDefaultUpdateGuiEvery);
    // cur_tip has no range, so only its low 32 bits are kept, while tu is an int64 row and keeps
    // 2^50 whole.
    EXPECT_EQ(r.main.cur_tip, 7);
    EXPECT_EQ(r.main.tu, int64_t(1) << 50);
    EXPECT_EQ(r.main.language, -1);
    EXPECT_EQ(r.disk.diskio_delay, 250);
    // Rows of the disk and engine records load from the same flat dictionary as the main rows.
    EXPECT_EQ(r.engine.peer_lazy_bitfield, 1);
}

// Every count, rate and time row has a range; a value outside it loads as the default, as
// --set refuses it.
TEST(SettingsFileTest, CountsOutsideTheirRangeLoadAsTheDefault) {
    // max_ul_rate stops at 2097151 because 2097151 * 1024 = 2147482624 still fits a signed 32-bit
    // int, while 2097152 * 1024 = 2^31 does not. seed_time shows the range is checked on the full
    // stored value, since 2^32 + 7 is not read as 7.
    const struct {
        const char* key;
        int64_t stored;
        int64_t loaded;
    } cases[] = {
        {"max_active_downloads", -1, 5},
        {"max_active_downloads", 0, 5},  // 0 stands for the default
        {"max_active_downloads", 3, 3},
        {"max_active_torrent", -8, 8},
        {"conns_globally", -1, 200},
        {"conns_per_torrent", 65536, 50},
        {"ul_slots_per_torrent", -2, 4},
        {"ul_slots_per_torrent", 0, 0},
        {"max_dl_rate", -1, 0},
        {"max_ul_rate", 2097152, 0},  // times 1024 it would pass 2^31
        {"max_ul_rate", 2097151, 2097151},
        {"seed_ratio", -1, 1500},
        {"seed_time", -60, 0},
        {"seed_time", (int64_t(1) << 32) + 7, 0},  // not its low 32 bits: out of range
        {"seed_prio_limitul", -4, 4},
        {"sched_ul_rate", -1, 0},
        {"limit_less_dl", -1, 0},
        {"queue.start_hysteresis", -500, 500},
        {"diskio.delay", -1, 500},
        {"diskio.write_queue_size", -1000, 1000},
        {"bind_port", 0, 32459},
        {"proxy_type", 9, 0},
    };
    for (const auto& c : cases) {
        TestRecords r;
        // Each case loads into fresh records from a dictionary holding only its one key.
        SettingsFromBValue(Dict({{c.key, Int(c.stored)}}), r.records);
        const std::optional<SettingRow> row = FindSettingRow(c.key);
        ASSERT_TRUE(row) << c.key;
        EXPECT_EQ(SettingGetInt(SettingRowDef(*row)->field(r.records)), c.loaded)
            << c.key << " stored as " << c.stored;
    }
}

TEST(SettingsFileTest, ANonDictionaryGivesDefaults) {
    TestRecords r;
    r.main.bind_port = 1;
    BValue list;
    BMakeList(list);
    // A list in place of the dictionary resets every row, including the bind_port written before
    // loading and the text row search_list.
    SettingsFromBValue(list, r.records);
    EXPECT_EQ(r.main.bind_port, 32459);
    EXPECT_EQ(r.main.search_list, kDefaultSearchList);
}

// A file cut anywhere loads every entry that lies wholly before the cut; every other row
// takes its default.
TEST(SettingsFileTest, EveryTruncationLoadsTheEntriesBeforeTheCut) {
    TestRecords saved;
    FillEveryRowWithNonDefaults(saved.records);
    const BValue saved_dict = SettingsToBValue(saved.records);
    const std::string bytes = BEncode(saved_dict);
    std::map<std::string, size_t> entry_end;
    // Rebuilds where each entry ends in the encoded bytes: a key is written as its length in
    // digits, a colon and the key, followed by the encoded value. This assumes dict() iterates
    // entries in the order BEncode writes them.
    size_t offset = 1;  // after the 'd'
    for (const BEntry& entry : saved_dict.dict()) {
        offset += std::to_string(entry.key.size()).size() + 1 + entry.key.size();
        offset += BEncode(entry.value).size();
        entry_end[entry.key] = offset;
    }
    const auto want = Snapshot(saved.records);
    TestRecords fresh;
    SettingsFromBValue(BValue(), fresh.records);
    const auto defaults = Snapshot(fresh.records);

    // Every cut short of the full length must be reported incomplete, including the one that drops
    // only the final 'e'.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        bool complete = true;
        BValue dict = DecodeSettingsBytes(std::string_view(bytes).substr(0, cut), &complete);
        ASSERT_FALSE(complete) << cut;
        TestRecords r;
        SettingsFromBValue(dict, r.records);
        for (const auto& [key, value] : Snapshot(r.records)) {
            // An entry counts as present only once all of its bytes lie before the cut; a partly
            // cut entry gives the default.
            const auto& expected = cut >= entry_end.at(key) ? want.at(key) : defaults.at(key);
            ASSERT_EQ(value, expected) << "cut at " << cut << ", key " << key;
        }
    }
}

TEST(SettingsFileTest, DamagedFileIsKeptBesideAndLoadsWhatItCan) {
    struct Case {
        const char* name;
        std::string bytes;
        int32_t want_bind_port;
    };
    // In the first three cases only bind_port, the first entry, is whole and loads 6881, and
    // conns_globally never loads. A top value that is not a dictionary gives every default.
    const Case cases[] = {
        {"truncated", "d9:bind_porti6881e11:conns_globa", 6881},
        {"garbage after entries", "d9:bind_porti6881e\xff\xfe", 6881},
        {"bad value", "d9:bind_porti6881e9:dir_lasti12", 6881},
        {"not a dictionary", "i42e", 32459},
        {"a list", "l9:bind_porti6881ee", 32459},
        {"random bytes", "\x13\x37not bencode at all", 32459},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_TRUE(FileWriteAll(dir / "settings.dat", c.bytes));
        TestRecords r;
        EXPECT_EQ(SettingsLoad(dir.path() + "/", r.records), SettingsFileState::kDamaged);
        EXPECT_EQ(r.main.bind_port, c.want_bind_port);
        EXPECT_EQ(r.main.conns_globally, 200);
        // The damaged file stays as it was, and a byte-for-byte copy goes to settings.dat.bad.
        EXPECT_EQ(FileReadAll(dir / "settings.dat").value_or(""), c.bytes);
        EXPECT_EQ(FileReadAll(dir / "settings.dat.bad").value_or(""), c.bytes);
    }
}

TEST(SettingsFileTest, EmptyFileGivesDefaults) {
    test::TempDir dir;
    ASSERT_TRUE(FileWriteAll(dir / "settings.dat", std::string()));
    TestRecords r;
    // An empty file counts as damaged, unlike a missing file or a FIFO, both of which count as
    // missing.
    EXPECT_EQ(SettingsLoad(dir.path() + "/", r.records), SettingsFileState::kDamaged);
    EXPECT_EQ(r.main.bind_port, 32459);
}

// Only a regular file is read: a FIFO in its place would otherwise wait for a writer forever.
TEST(SettingsFileTest, AFifoInPlaceOfTheFileGivesDefaults) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "settings.dat").c_str(), 0600), 0);
    TestRecords r;
    EXPECT_EQ(SettingsLoad(dir.path() + "/", r.records), SettingsFileState::kMissing);
    EXPECT_EQ(r.main.bind_port, 32459);
}

TEST(SettingsFileTest, FailedSaveLeavesTheOldFileIntact) {
    test::TempDir dir;
    TestRecords r;
    SettingsFromBValue(BValue(), r.records);
    r.main.bind_port = 7000;
    ASSERT_TRUE(SettingsSave(dir.path() + "/", r.records));
    const auto before = FileReadAll(dir / "settings.dat");
    ASSERT_TRUE(before);

    // The disk fills half-way through the new file: nothing is replaced, nothing left over.
    r.main.bind_port = 8000;
    {
        // While in scope, FileSizeLimit keeps written files below half the old file's size, so the
        // new write fails part-way.
        const test::FileSizeLimit full(before->size() / 2);
        EXPECT_FALSE(SettingsSave(dir.path() + "/", r.records));
    }
    // The old bytes are unchanged and no temporary file remains, so the failed save never replaced
    // settings.dat.
    EXPECT_EQ(FileReadAll(dir / "settings.dat"), before);
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"settings.dat"});

    TestRecords loaded;
    EXPECT_EQ(SettingsLoad(dir.path() + "/", loaded.records), SettingsFileState::kLoaded);
    EXPECT_EQ(loaded.main.bind_port, 7000);
}

// Links planted at the names a temporary settings.dat could get are never written through.
TEST(SettingsFileTest, SaveNeverFollowsPlantedLinks) {
    test::TempDir dir;
    test::TempDir elsewhere;
    const test::PlantedLinks planted(dir / "settings.dat", elsewhere.path());
    TestRecords r;
    SettingsFromBValue(BValue(), r.records);
    r.main.bind_port = 7000;
    // Saving twice covers both creating settings.dat and replacing an existing one while the links
    // are in place.
    ASSERT_TRUE(SettingsSave(dir.path() + "/", r.records));
    ASSERT_TRUE(SettingsSave(dir.path() + "/", r.records));
    planted.ExpectUntouched();
    EXPECT_EQ(planted.OtherNames(dir.path()), std::vector<std::string>{"settings.dat"});
    TestRecords loaded;
    EXPECT_EQ(SettingsLoad(dir.path() + "/", loaded.records), SettingsFileState::kLoaded);
    EXPECT_EQ(loaded.main.bind_port, 7000);
}

TEST(SettingsFileTest, SaveIntoAMissingDirectoryFails) {
    test::TempDir dir;
    TestRecords r;
    // SettingsSave does not create the directory, so saving into a missing one fails.
    EXPECT_FALSE(SettingsSave(dir.path() + "/missing/", r.records));
}

}  // namespace
}  // namespace kv
