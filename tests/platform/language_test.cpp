/*
 * Tests loading a language. LanguageLoad reads a language pack and an optional override text. It
 * picks a language from the setting, or from a locale key when the setting is kLanguageAutomatic,
 * and makes that language's table the one Str and StrItems read. Packs are built in memory by the
 * pack writer and written under a temporary directory. The Load helper loads them and returns the
 * setting as LanguageLoad left it. Further tests cover the language list queries, locale parsing,
 * the lookup of the language files and the dialog text lists.
 */
#include "platform/language.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "os/file.h"
#include "platform/dialog_texts.h"
#include "platform/string_table.h"
#include "tests/platform/language_pack_writer.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using namespace std::string_literals;
using test::PackLanguage;
using test::StringBlock;

const int32_t kGerman = static_cast<int32_t>(LanguageKeyOf("de"));
const int32_t kRussian = static_cast<int32_t>(LanguageKeyOf("ru"));
const int32_t kFrench = static_cast<int32_t>(LanguageKeyOf("fr"));

// The three changes keep the English arguments and item counts (the same three %d, a plain text, a
// seven-item list), so each one passes the checks and takes effect.
PackLanguage German() {
    return {"de", "Deutsch",
            StringBlock({{188, "%d von %d verbunden (%d im Schwarm)"},
                         {227, "Kavolin wirklich beenden?"},
                         {354, "Mo|Di|Mi|Do|Fr|Sa|So|"}})};
}

class LanguageTest : public ::testing::Test {
  protected:
    void TearDown() override {
        int32_t english = 0;
        // Loading setting 0 with no files brings back English, so one test's pack cannot reach the
        // next test.
        LanguageLoad(english, LanguageFiles{}, 0, nullptr);
    }
    // Writes the pack (and override text) and loads with `setting`; returns the new setting.
    int32_t Load(const std::string& pack, int32_t setting, uint32_t locale_key = 0,
                 const std::string& override_text = "") {
        LanguageFiles files;
        // An empty pack or override text means that file is not written, and its path in
        // LanguageFiles stays empty.
        if (!pack.empty()) {
            files.pack = dir_ / "kavolin.lang";
            EXPECT_TRUE(FileWriteAll(files.pack, pack));
        }
        if (!override_text.empty()) {
            files.override_text = dir_ / "kavolin.lang.txt";
            EXPECT_TRUE(FileWriteAll(files.override_text, override_text));
        }
        // LanguageLoad takes the setting by reference and may change it. Returning it shows what
        // the setting became.
        LanguageLoad(setting, files, locale_key, nullptr);
        return setting;
    }

    test::TempDir dir_;
};

TEST_F(LanguageTest, PackLanguageReplacesTheTable) {
    // German is second in the pack but is chosen by its key, not by its position.
    const std::string pack = test::LanguagePackBuild({{"fr",
                                                       "Fran\xE7"
                                                       "ais",
                                                       StringBlock({{227, "Quitter ?"}})},
                                                      German()});
    EXPECT_EQ(Load(pack, kGerman), kGerman);
    EXPECT_STREQ(Str(188), "%d von %d verbunden (%d im Schwarm)");
    EXPECT_STREQ(Str(227), "Kavolin wirklich beenden?");
    EXPECT_EQ(StrItems(354).size(), 7u);
    EXPECT_EQ(StrItems(354)[6], "So");
    EXPECT_STREQ(Str(304), "Status");  // untranslated entries are the pack's copy of English

    // The count includes English at index 0, so the pack languages follow at indices 1 and 2 in
    // pack order. Index 3 is out of range, which gives a null name and key -1.
    ASSERT_EQ(LanguageCount(), 3);
    EXPECT_STREQ(LanguageName(0), "English");
    EXPECT_STREQ(LanguageName(1),
                 "Fran\xC3\xA7"
                 "ais");  // converted from Windows-1252
    EXPECT_EQ(LanguageName(3), nullptr);
    EXPECT_EQ(LanguageKey(0), 0);
    EXPECT_EQ(LanguageKey(2), kGerman);
    EXPECT_EQ(LanguageKey(3), -1);
    // LanguageIndex maps a key back to its list index. Key 0 is English, and a key not in the list
    // gives -1.
    EXPECT_EQ(LanguageIndex(0), 0);
    EXPECT_EQ(LanguageIndex(kFrench), 1);
    EXPECT_EQ(LanguageIndex(kRussian), -1);
}

TEST_F(LanguageTest, AutomaticChoiceFollowsTheLocale) {
    const std::string pack = test::LanguagePackBuild({German()});
    // "de_AT.UTF-8", passed as LANG, reduces to the key of "de", which the pack has.
    EXPECT_EQ(Load(pack, kLanguageAutomatic, LanguageKeyOfLocale(nullptr, "", "de_AT.UTF-8")),
              kGerman);
    EXPECT_STREQ(Str(227), "Kavolin wirklich beenden?");

    // A locale the pack lacks: English, the setting becomes 0, and the override file (meant for
    // the language the user had) waits for the next start.
    const std::string override_text = "Do you really want to exit Kavolin?\nQuit?\n";
    EXPECT_EQ(Load(pack, kLanguageAutomatic, LanguageKeyOfLocale("fr_FR", nullptr, nullptr),
                   override_text),
              0);
    EXPECT_STREQ(Str(227), "Do you really want to exit Kavolin?");
    // With setting 0 the same override text now applies, on top of English.
    EXPECT_EQ(Load(pack, 0, 0, override_text), 0);
    EXPECT_STREQ(Str(227), "Quit?");
}

TEST_F(LanguageTest, OverrideFileAppliesOnTopOfThePackLanguage) {
    const std::string pack = test::LanguagePackBuild({German()});
    // The override replaces 227 and 304. Entry 188 keeps the pack's German text.
    Load(pack, kGerman, 0, "Do you really want to exit Kavolin?\nBeenden?\nStatus\nZustand\n");
    EXPECT_STREQ(Str(227), "Beenden?");
    EXPECT_STREQ(Str(304), "Zustand");
    EXPECT_STREQ(Str(188), "%d von %d verbunden (%d im Schwarm)");
}

// The first non-empty variable among LC_ALL, LC_MESSAGES and LANG is used, so an empty LC_ALL is
// skipped. Its language part comes before '_' or '@'. C, POSIX and no locale at all give "en".
// "FIL" matches "fil", and "abcdefgh" keeps only its first four letters.
TEST_F(LanguageTest, LocaleKeyIsTheLanguagePart) {
    const struct {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* language;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de"}, {"", "pt_BR", "de_DE", "pt"},
        {"sr@latin", "ru_RU", nullptr, "sr"},    {nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, "POSIX", "en"},       {nullptr, nullptr, nullptr, "en"},
        {"FIL_PH", nullptr, nullptr, "fil"},     {"abcdefgh", nullptr, nullptr, "abcd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageKeyOfLocale(c.lc_all, c.lc_messages, c.lang), LanguageKeyOf(c.language))
            << c.language;
    }
}

// A damaged or foreign pack, or a language that fails its checks, leaves English in place.
TEST_F(LanguageTest, DamagedPacksFallBackToEnglish) {
    const std::string good = test::LanguagePackBuild({German()});
    const size_t r = test::RecordAt(0);
    auto edited = [&](const std::function<void(std::string&)>& edit) {
        std::string pack = good;
        edit(pack);
        return pack;
    };
    // languages is 1 when the whole pack is refused and only English is listed. It is 2 when the
    // header and records are accepted but German's block fails, so German is still listed.
    const struct {
        const char* what;
        std::string pack;
        int languages;  // languages the list still shows
    } cases[] = {
        {"other version word", edited([](std::string& p) { test::PutLE32(p, 24, 0x022F0122); }), 1},
        {"other magic", edited([](std::string& p) { p[0] = 'k'; }), 1},
        {"records cut short", good.substr(0, r + 40), 1},
        {"header cut short", good.substr(0, 20), 1},
        {"digest mismatch", edited([&](std::string& p) { p[p.size() - 3] ^= 0x55; }), 2},
        {"compressed size at the limit",
         edited([&](std::string& p) { test::PutLE32(p, r + test::kRecordCompressed, 65536); }), 2},
        {"inflated size at the limit",
         edited([&](std::string& p) { test::PutLE32(p, r + test::kRecordInflated, 65536); }), 2},
        {"inflates to more than announced",
         edited([&](std::string& p) { test::PutLE32(p, r + test::kRecordInflated, 1000); }), 2},
        {"block beyond the end",
         edited([&](std::string& p) { test::PutLE32(p, r + test::kRecordOffset, 0xFFFFFF00); }), 2},
    };
    for (const auto& c : cases) {
        // A refused pack sets the setting to 0. A language whose block fails keeps its setting and
        // its place in the list, but its texts stay English.
        EXPECT_EQ(Load(c.pack, kGerman), c.languages > 1 ? kGerman : 0) << c.what;
        EXPECT_STREQ(Str(227), "Do you really want to exit Kavolin?") << c.what;
        EXPECT_EQ(LanguageCount(), c.languages) << c.what;
    }
}

TEST_F(LanguageTest, BlocksThatAreNoStringBlockFallBackToEnglish) {
    // The first 50 bytes end well before the block's closing empty entry.
    const std::string no_closing_entry = StringBlock({}).substr(0, 50);
    std::string many;
    // 460 entries is a count the split refuses, so this well-formed block is rejected too.
    for (int i = 0; i < 460; ++i)
        many += "x\0"s;
    many += '\0';
    for (const std::string& block : {no_closing_entry, many}) {
        Load(test::LanguagePackBuild({{"de", "Deutsch", block}}), kGerman);
        EXPECT_STREQ(Str(227), "Do you really want to exit Kavolin?");
    }
    // Raw bytes that are no DEFLATE stream, with a matching digest.
    std::string pack = test::LanguagePackBuild({German()});
    const size_t r = test::RecordAt(0);
    const uint32_t offset = static_cast<uint32_t>(pack.size());
    const std::string junk(64, '\xFF');
    pack += junk;
    // The record is pointed at the junk and its digest recomputed, so the digest check passes and
    // only the inflating can fail.
    test::PutLE32(pack, r + test::kRecordOffset, offset);
    test::PutLE32(pack, r + test::kRecordCompressed, static_cast<uint32_t>(junk.size()));
    Sha1 sha1;
    sha1.Update(junk);
    const Sha1Digest digest = sha1.Final();
    std::memcpy(pack.data() + r + test::kRecordDigest, digest.data(), digest.size());
    Load(pack, kGerman);
    EXPECT_STREQ(Str(227), "Do you really want to exit Kavolin?");
}

// A pack's entry that asks for other arguments or items stays English; a short pack keeps
// English for the entries it lacks.
TEST_F(LanguageTest, PackEntriesWithOtherArgumentsOrItemsStayEnglish) {
    // The block stops after 300 entries. Entries 188 and 5 change their arguments or item count,
    // while 213 keeps its single %s and 227 is plain text.
    Load(test::LanguagePackBuild({{"de", "Deutsch",
                                   StringBlock({{188, "%s verbunden"},
                                                {5, "(Standard)|32 kB|"},
                                                {213, "\"%s\" ist keine Torrent-Datei!"},
                                                {227, "Beenden?"}},
                                               300)}}),
         kGerman);
    EXPECT_STREQ(Str(188), "%d of %d connected (%d in swarm)");
    // The pack's two-item list for entry 5 is refused, so the nine English items remain and Str
    // returns only the first item.
    EXPECT_EQ(StrItems(5).size(), 9u);
    EXPECT_STREQ(Str(5), "(default)");
    EXPECT_STREQ(Str(213), "\"%s\" ist keine Torrent-Datei!");
    EXPECT_STREQ(Str(227), "Beenden?");
    EXPECT_STREQ(Str(394), "Status");  // beyond the pack's 300 entries
    // The slot after the last built-in entry stays null even after loading a short pack.
    EXPECT_EQ(ActiveStringTable().text[kBuiltinStringCount], nullptr);
}

TEST_F(LanguageTest, PackTextsAreConvertedFromTheLanguagesCodePage) {
    // Language names and texts are stored in each language's own code page and must come out as
    // UTF-8, which is how the expected strings are written.
    Load(test::LanguagePackBuild(
             {{"ru", "\xD0\xF3\xF1\xF1\xEA\xE8\xE9",
               StringBlock(
                   {{304, "\xD1\xF2\xE0\xF2\xF3\xF1"},
                    {354, "\xCF\xED|\xC2\xF2|\xD1\xF0|\xD7\xF2|\xCF\xF2|\xD1\xE1|\xC2\xF1|"}})},
              {"ja", "\x93\xfa\x96\x7b\x8c\xea", StringBlock({{304, "\x8f\xf3\x91\xd4\x82"}})}}),
         kRussian);
    EXPECT_STREQ(LanguageName(1), "Русский");
    EXPECT_STREQ(LanguageName(2), "日本語");
    EXPECT_STREQ(Str(304), "Статус");
    EXPECT_EQ(StrItems(354)[0], "Пн");
    EXPECT_EQ(StrItems(354)[6], "Вс");
    // A lead byte without its trail byte becomes U+FFFD and keeps the entry's end.
    Load(test::LanguagePackBuild(
             {{"ja", "Nihongo", StringBlock({{304, "\x8f\xf3\x91\xd4\x82"}, {305, "ok"}})}}),
         static_cast<int32_t>(LanguageKeyOf("ja")));
    EXPECT_STREQ(Str(304), "状態\xEF\xBF\xBD");
    // Entry 305 follows directly and is intact, so the incomplete lead byte did not consume the
    // terminator after it.
    EXPECT_STREQ(Str(305), "ok");
}

TEST_F(LanguageTest, FilesAreFoundBesideTheProgramFirst) {
    const std::string bin = dir_ / "bin";
    const std::string settings = dir_ / "settings";
    ASSERT_EQ(CreateDirectories(bin), kErrSuccess);
    ASSERT_EQ(CreateDirectories(settings), kErrSuccess);
    const std::string exe = bin + "/kavolin";
    // With no files anywhere, the pack path is empty.
    EXPECT_EQ(LanguageFilesFind(exe, settings).pack, "");

    ASSERT_TRUE(FileWriteAll(settings + "/kavolin.lang", "x"));
    ASSERT_TRUE(FileWriteAll(settings + "/kavolin.lang.txt", "x"));
    LanguageFiles files = LanguageFilesFind(exe, settings);
    EXPECT_EQ(files.pack, settings + "/kavolin.lang");
    EXPECT_EQ(files.override_text, settings + "/kavolin.lang.txt");

    ASSERT_TRUE(FileWriteAll(exe + ".lang", "x"));
    // A trailing '/' on the settings directory does not double the separator. The pack beside the
    // executable wins, while the override text is still taken from the settings directory.
    files = LanguageFilesFind(exe, settings + "/");
    EXPECT_EQ(files.pack, exe + ".lang");
    EXPECT_EQ(files.override_text, settings + "/kavolin.lang.txt");
}

TEST_F(LanguageTest, DialogListsNameTheDialogsTexts) {
    const auto url = DialogTextList(kDialogAddUrl);
    ASSERT_EQ(url.size(), 4u);
    EXPECT_STREQ(Str(url[0]), "Add Torrent from URL");
    EXPECT_STREQ(Str(url[1]), "Please enter the location of the .torrent you want to open:");
    EXPECT_STREQ(Str(DialogTextList(kDialogPrefsGeneral)[0]), "General Options");
    EXPECT_STREQ(Str(DialogTextList(kDialogPrefsAdvanced).back()), "&Reset");
    EXPECT_STREQ(Str(DialogTextList(kDialogAbout)[0]), "About Kavolin");
    // Dialog 31 has no list. Every number in any list from 0 to 63 must be a valid built-in entry.
    EXPECT_TRUE(DialogTextList(31).empty());
    for (int dialog = 0; dialog < 64; ++dialog) {
        for (uint16_t number : DialogTextList(dialog))
            EXPECT_LT(number, kBuiltinStringCount);
    }
}

}  // namespace
}  // namespace kv
