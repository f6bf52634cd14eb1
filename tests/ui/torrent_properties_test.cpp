// The Torrent Properties dialog on a real engine: the tracker text matched back onto the
// tiers, the unchanged-text rule, the numbers and lists, and Cancel.
#include "ui/dialogs/torrent_properties.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <mutex>
#include <string>
#include <vector>

#include "engine/torrent.h"
#include "os/engine_lock.h"
#include "tests/support/engine_harness.h"
#include "ui/dialogs/seeding_goal_choices.h"

namespace kv {
namespace {

using test::EngineHarness;
using test::TorrentFixture;
using Tiers = std::vector<std::vector<std::string>>;

class TorrentPropertiesTest : public testing::Test {
  protected:
    // Builds a torrent with one file of 100000 bytes and the given tracker tiers and registers it
    // with the harness; the dialog is later opened on it by its serial.
    Torrent& Add(const Tiers& tiers) {
        TorrentFixture f;
        f.name = "props";
        f.files = {{"a.bin", 100000}};
        f.tiers = tiers;
        return h.Add(f);
    }
    // Copies each tier's URL list under EngineLock, so a test can compare the whole tracker
    // layout, order included, with one EXPECT_EQ.
    Tiers TiersOf(const Torrent& t) {
        std::lock_guard lock(EngineLock);
        Tiers tiers;
        for (const auto& tier : t.tiers)
            tiers.push_back(tier->urls);
        return tiers;
    }

    // Each test gets its own harness and engine, so torrents added in one test are not seen by
    // another.
    EngineHarness h;
};

TEST_F(TorrentPropertiesTest, EditedTrackerTextIsMatchedOntoTheTiersByRuns) {
    const std::string a = "http://a/announce", b = "http://b/announce", c = "http://c/announce";
    struct Case {
        const char* what;
        Tiers before;
        std::string text;
        Tiers after;
        int kept;  // the first tier is still the same object (-1: not checked)
    };
    // Blank lines split the text into runs, and each run is matched to an old tier. In "moved to a
    // new last tier", a and b form one run that keeps the old tier, and c, on its own after the
    // blank, becomes a new tier after it. "tiers keep their places" shows that matched tiers stay
    // in their old order even when the text lists them the other way round.
    const std::vector<Case> cases = {
        {"reordered in one tier", {{a, b}}, b + "\n" + a + "\n", {{b, a}}, 1},
        {"moved to a new last tier",
         {{a, b, c}},
         a + "\n" + b + "\n\n" + c + "\n",
         {{a, b}, {c}},
         1},
        // One URL in each run: a tie, which the run nearer the end wins.
        {"split in two", {{a, b}}, a + "\n\n" + b + "\n", {{b}, {a}}, 1},
        {"everything deleted", {{a}, {b}}, "", {}, -1},
        {"tiers keep their places", {{a}, {b}}, b + "\n\n" + a + "\n", {{a}, {b}}, 1},
        {"a removed tier gives its place to the last",
         {{a}, {b}, {c}},
         a + "\n\n" + c + "\n",
         {{a}, {c}},
         1},
        {"the later run wins a tie", {{a}}, a + "\n\n" + a + "\n", {{a}, {a}}, -1},
        {"a new URL joins its run's tier", {{a}}, a + "\n" + c + "\n", {{a, c}}, 1},
    };
    // Every case adds a fresh torrent, so no case sees tiers left by an earlier one.
    for (const Case& c_ : cases) {
        Torrent& t = Add(c_.before);
        // The first tier's address is taken before the dialog runs, so the check below can tell a
        // tier updated in place from one rebuilt with equal URLs.
        const TrackerTier* first = nullptr;
        {
            std::lock_guard lock(EngineLock);
            first = t.tiers.front().get();
        }
        TorrentPropertiesDialog dialog(*h.engine, t.serial);
        ASSERT_TRUE(dialog.loaded());
        dialog.trackers()->setPlainText(QString::fromStdString(c_.text));
        // accept() applies the edits, and the comparison after it reads the torrent itself, not
        // the dialog.
        dialog.accept();
        EXPECT_EQ(TiersOf(t), c_.after) << c_.what;
        // Cases marked -1 skip the identity check, for example "everything deleted", where no
        // first tier is left to compare.
        if (c_.kept == 1) {
            std::lock_guard lock(EngineLock);
            EXPECT_EQ(t.tiers.front().get(), first) << c_.what;
        }
    }
}

// The tracker text is left exactly as loaded while every other field is changed. The tiers must
// then keep their announce state, and the rates, slots, seeding goal and super-seeding must still
// be applied.
TEST_F(TorrentPropertiesTest, UnchangedTextKeepsTheTiersStateWhileOtherFieldsApply) {
    Torrent& t = Add({{"http://a/announce", "http://b/announce"}, {"http://c/announce"}});
    {
        std::lock_guard lock(EngineLock);
        t.tiers[0]->used_position = 1;
        t.tiers[0]->status = "working";
        t.tiers[0]->last_announce = 1234;
        // Neither goal is one of the listed choices. The checks below expect the "<=" entries, and
        // the seed-time entry shown is what accept() stores back, 5400 = 90 × 60.
        t.wanted_ratio = 600;
        t.wanted_seed_time = 7000;
    }
    TorrentPropertiesDialog dialog(*h.engine, t.serial);
    EXPECT_EQ(dialog.ratio()->currentText().toStdString(), "<= 50%");
    EXPECT_EQ(dialog.seed_time()->currentText().toStdString(), "<= 90 minutes");
    EXPECT_EQ(dialog.upload_slots()->text().toStdString(), "");
    // Each tier's URLs are loaded one per line, with a blank line between tiers: the same layout
    // the cases above type in.
    EXPECT_EQ(dialog.trackers()->toPlainText().toStdString(),
              "http://a/announce\nhttp://b/announce\n\nhttp://c/announce\n");

    // Rates are stored as the typed number times 1024. " 100 " gives 102400, and "12abc" keeps
    // only its leading 12, giving 12288.
    dialog.up_rate()->setText(" 100 ");
    dialog.down_rate()->setText("12abc");
    dialog.upload_slots()->setText("7");
    SelectSeedingGoal(*dialog.ratio(), SeedRatioChoices(), 1500);
    dialog.super_seeding()->setChecked(true);
    dialog.accept();

    std::lock_guard lock(EngineLock);
    EXPECT_EQ(t.tiers[0]->used_position, 1u);
    EXPECT_EQ(t.tiers[0]->status, "working");
    EXPECT_EQ(t.tiers[0]->last_announce, 1234u);
    EXPECT_EQ(t.rate_limiter.upload_limit, 102400u);
    EXPECT_EQ(t.rate_limiter.download_limit, 12u * 1024);
    EXPECT_EQ(t.slot_override, 7u);
    EXPECT_EQ(t.wanted_ratio, 1500u);
    EXPECT_EQ(t.wanted_seed_time, 5400u);  // the entry shown was "<= 90 minutes"
    EXPECT_TRUE(t.job_flags & kJobSuperSeeding);
}

// Both the tracker text and a rate are edited, then reject() is called. The torrent must keep its
// one tier and an upload limit of 0.
TEST_F(TorrentPropertiesTest, CancelAppliesNothing) {
    Torrent& t = Add({{"http://a/announce"}});
    TorrentPropertiesDialog dialog(*h.engine, t.serial);
    dialog.trackers()->setPlainText("");
    dialog.up_rate()->setText("5");
    dialog.reject();
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(t.tiers.size(), 1u);
    EXPECT_EQ(t.rate_limiter.upload_limit, 0u);
}

// TypedNumber skips blanks, reads leading digits up to the first other character, and gives 0 for
// empty text or a minus sign. A twenty-digit number yields the limit, 100, not a wrapped value.
TEST(TypedNumber, ReadsLikeAtoiWithinItsLimit) {
    EXPECT_EQ(TypedNumber("", 100), 0u);
    EXPECT_EQ(TypedNumber(" 42 ", 100), 42u);
    EXPECT_EQ(TypedNumber("42kB", 100), 42u);
    EXPECT_EQ(TypedNumber("-3", 100), 0u);
    EXPECT_EQ(TypedNumber("99999999999999999999", 100), 100u);
}

}  // namespace
}  // namespace kv
