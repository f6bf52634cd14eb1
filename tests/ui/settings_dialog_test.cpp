// The preferences dialog on records of the test's own: every bound control's round trip, the
// checks with their messages and focus, Apply's enabling, dependent controls, pages never
// opened, the seeding-goal lists and the Advanced page's buttons.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <map>
#include <string>
#include <vector>

#include "platform/string_table.h"
#include "settings/advanced_settings.h"
#include "tests/settings/test_records.h"
#include "ui/dialogs/settings_dialog.h"

namespace kv {
namespace {

using test::Snapshot;
using test::TestRecords;

// Holds the hooks the dialog is built with, and records everything they are asked. The dialog is
// declared after every other field, and members are built in declaration order. So the fields that
// Hooks() and Applied() capture through this are already built before the dialog's constructor
// receives them.
struct DialogFixture {
    // Lets a test set what association_in_place reports. ButtonsOfTheirOwn passes false so that
    // the association button starts enabled.
    DialogFixture(TestRecords& records, bool associated)
        : associated(associated), dialog(records.records, Hooks(), Applied(), nullptr) {}
    explicit DialogFixture(TestRecords& records)
        : dialog(records.records, Hooks(), Applied(), nullptr) {}

    // Each hook writes into the fixture instead of showing anything. choose_folder logs "title @
    // start" and always answers "/chosen". shift_held reads the shift field at call time, so a
    // test can change it after the dialog is built.
    SettingsDialogHooks Hooks() {
        SettingsDialogHooks hooks;
        hooks.error = [this](const std::string& text) { errors.push_back(text); };
        hooks.information = [this](const std::string& text) { notes.push_back(text); };
        hooks.association_in_place = [this] { return associated; };
        hooks.associate = [this] { ++associations; };
        hooks.choose_folder = [this](const std::string& title, const std::string& start) {
            browsed.push_back(title + " @ " + start);
            return std::optional<std::string>("/chosen");
        };
        hooks.shift_held = [this] { return shift; };
        return hooks;
    }
    // Counts the dialog's reports of a successful apply. The tests read this count to tell whether
    // Apply stored anything.
    SettingsDialog::Applied Applied() {
        return [this] { ++applied; };
    }

    std::vector<std::string> errors;
    std::vector<std::string> notes;
    bool shift = false;
    bool associated = true;
    int applied = 0;
    int associations = 0;
    std::vector<std::string> browsed;
    SettingsDialog dialog;
};

// Resets every row of every setting table to its default in the given records, so each test starts
// from the same known values.
void ResetEveryRow(const SettingsRecords& records) {
    for (uint16_t t = 0; t < kSettingTableCount; ++t)
        for (const SettingDef& row : SettingTable(t))
            SettingReset(row, records);
}

void OpenEveryPage(SettingsDialog& dialog) {
    for (int i = 0; i < kSettingsPageCount; ++i)
        dialog.ShowPage(i);
}

// Shows the page first, so that its bindings can be searched, then finds the binding whose row
// matches the key. Dereferencing FindSettingRow assumes the key names a row. If the page has no
// control for the key, a test failure is recorded and null is returned.
QWidget* Control(SettingsDialog& dialog, int page, const char* key) {
    dialog.ShowPage(page);
    const SettingRow row = *FindSettingRow(key);
    for (const SettingBinding& binding : dialog.page(page)->bindings())
        if (binding.row == row) return binding.control;
    ADD_FAILURE() << "no control for " << key;
    return nullptr;
}

// A value unlike the default that the row and its control can hold.
void PutDistinctValue(const SettingBinding& binding, const SettingsRecords& records, int n) {
    const SettingDef& def = *SettingRowDef(binding.row);
    const SettingField field = def.field(records);
    // Each kind gets a value that differs from the row's default, so that a later snapshot can
    // tell a loaded value from a reset one.
    switch (binding.kind) {
        case BindKind::kCheck:
            SettingPutInt(field, def.def ? 0 : 1);
            break;
        // Rows flagged as address text get "10.0.0.n", which is still an address. Other text rows
        // get "text " followed by the row's key, which makes each text value different.
        case BindKind::kText:
            *std::get<std::string*>(field) = (def.extra & kSettingAddressText)
                                                 ? "10.0.0." + std::to_string(n)
                                                 : std::string("text ") + def.key;
            break;
        case BindKind::kInteger: {
            // With a range (min <= max) the value is min + 1 + n % 7. For example, min 0 and n 9
            // give 0 + 1 + 2 = 3. Without a range it is 100 + n. Either way it is raised by one if
            // it lands on the default.
            int64_t value = def.min <= def.max ? def.min + 1 + n % 7 : 100 + n;
            if (value == def.def) ++value;
            SettingPutInt(field, value);
            break;
        }
        case BindKind::kChoice:
            // A choice row gets 1, unless its default is 1, in which case it gets 2.
            SettingPutInt(field, def.def == 1 ? 2 : 1);
            break;
    }
}

TEST(SettingsDialogTest, EveryBoundControlOnEveryPageRoundTrips) {
    TestRecords records;
    ResetEveryRow(records.records);
    // The pages are made with the defaults in the records; make them again with distinct values.
    std::map<std::string, std::string> expected;
    {
        // The probe dialog is built from the default values. Its bindings are used only to fill
        // the records with distinct values. It is destroyed at the end of the block, so the loaded
        // dialog below reads the filled records from scratch.
        DialogFixture probe(records);
        OpenEveryPage(probe.dialog);
        int n = 0;
        for (int page = 0; page < kSettingsPageCount; ++page)
            for (const SettingBinding& binding : probe.dialog.page(page)->bindings())
                PutDistinctValue(binding, records.records, ++n);
    }
    // These fields are set directly, because the loop over bindings does not give them distinct
    // values.
    records.main.seed_ratio = 2500;
    records.main.seed_time = 7200;
    records.main.search_list = "one|http://a/\r\ntwo|http://b/";
    records.main.sched_table[5] = 2;
    const std::map<std::string, std::string> filled = Snapshot(records.records);
    TestRecords defaults;
    ResetEveryRow(defaults.records);
    const std::map<std::string, std::string> default_values = Snapshot(defaults.records);

    // The loaded dialog's controls now hold the filled values. The test asserts that each bound
    // value differs from its default, so a control that only loads the default fails the check at
    // 311.
    DialogFixture loaded(records);
    OpenEveryPage(loaded.dialog);
    int bound = 0;
    for (int page = 0; page < kSettingsPageCount; ++page) {
        for (const SettingBinding& binding : loaded.dialog.page(page)->bindings()) {
            const char* key = SettingRowDef(binding.row)->key;
            EXPECT_NE(filled.at(key), default_values.at(key)) << key;
            expected[key] = filled.at(key);
            ++bound;
        }
    }
    // The seeding goals, search list and scheduler table must also come back through Apply.
    for (const char* key : {"seed_ratio", "seed_time", "search_list", "sched_table"})
        expected[key] = filled.at(key);
    // Loading the records into the controls is not counted as a change.
    EXPECT_EQ(loaded.dialog.apply_button()->isEnabled(), false);

    // The records are reset before Apply, so each expected value can only come back from what the
    // dialog writes.
    ResetEveryRow(records.records);
    ASSERT_TRUE(loaded.dialog.Apply());
    EXPECT_EQ(loaded.applied, 1);
    const std::map<std::string, std::string> stored = Snapshot(records.records);
    for (const auto& [key, value] : expected)
        EXPECT_EQ(stored.at(key), value) << key;
    // Guards against the loops passing vacuously because few bindings were found.
    EXPECT_GT(bound, 45);
}

// One text typed into a checked edit box. message is the string-table id of the error expected, or
// 0 when the text must be accepted.
struct CheckCase {
    const char* key;
    int page;
    const char* text;
    int message;  // 0: accepted
};

TEST(SettingsDialogTest, ChecksReportTheFirstBadTextAndFocusIt) {
    const CheckCase cases[] = {
        {"bind_port", kPageNetwork, "0", 377},
        {"bind_port", kPageNetwork, "70000", 377},
        {"bind_port", kPageNetwork, "12a", 378},
        {"bind_port", kPageNetwork, "6881", 0},
        {"bind_ip", kPageNetwork, "1.2.3", 376},
        {"bind_ip", kPageNetwork, "", 0},
        {"tracker_ip", kPageNetwork, "127.0.0.1", 0},
        {"tracker_ip", kPageNetwork, "host", 376},
        {"max_ul_rate", kPageNetwork, "fast", 378},
        {"limit_less_dl", kPageNetwork, "fast", 0},  // blank when 0: not checked, stores 0
        {"conns_per_torrent", kPageTorrents, "", 378},
    };
    // Each case gets fresh records and a fresh dialog, so no earlier error or change carries over.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.text + "'");
        TestRecords records;
        ResetEveryRow(records.records);
        DialogFixture fixture(records);
        // Advanced is in front when Apply runs, so the test shows that a refusal brings the
        // control's own page to the front.
        fixture.dialog.ShowPage(kPageAdvanced);  // the failing page must come to the front
        auto* edit = static_cast<QLineEdit*>(Control(fixture.dialog, c.page, c.key));
        fixture.dialog.ShowPage(kPageGeneral);
        // Toggles confirm_exit on another page. A refused Apply must then leave it untouched, and
        // an accepted one must store it.
        static_cast<QCheckBox*>(Control(fixture.dialog, kPageGeneral, "confirm_exit"))->click();
        fixture.dialog.ShowPage(kPageAdvanced);
        edit->setText(QString::fromUtf8(c.text));
        const uint8_t confirm_exit = records.main.confirm_exit;
        const bool ok = fixture.dialog.Apply();
        EXPECT_EQ(ok, c.message == 0);
        if (c.message == 0) {
            EXPECT_TRUE(fixture.errors.empty());
            EXPECT_NE(records.main.confirm_exit, confirm_exit);
            continue;
        }
        ASSERT_EQ(fixture.errors.size(), 1u);
        EXPECT_EQ(fixture.errors[0], Str(c.message));
        // On refusal the dialog switches to the failing control's page and puts focus on that edit
        // box. Only one error is reported.
        EXPECT_EQ(fixture.dialog.current_page(), c.page);
        EXPECT_EQ(fixture.dialog.focusWidget(), edit);
        // Nothing stored, not even another page's change.
        EXPECT_EQ(records.main.confirm_exit, confirm_exit);
        EXPECT_EQ(fixture.applied, 0);
    }
}

TEST(SettingsDialogTest, ApplyIsEnabledByChangesOnlyAndDisabledByApplying) {
    TestRecords records;
    ResetEveryRow(records.records);
    DialogFixture fixture(records);
    QPushButton* apply = fixture.dialog.apply_button();
    OpenEveryPage(fixture.dialog);  // loading what the records hold is no change
    EXPECT_FALSE(apply->isEnabled());

    // Each kind of change must enable Apply, and clicking Apply must disable it again. Three
    // changes therefore give three applies.
    const auto expect_enables = [&](const char* what, const auto& change) {
        SCOPED_TRACE(what);
        change();
        EXPECT_TRUE(apply->isEnabled());
        apply->click();
        EXPECT_FALSE(apply->isEnabled());
    };
    expect_enables("check box", [&] {
        static_cast<QCheckBox*>(Control(fixture.dialog, kPageGeneral, "autostart"))->click();
    });
    expect_enables("edit", [&] {
        auto* edit = static_cast<QLineEdit*>(Control(fixture.dialog, kPageNetwork, "max_dl_rate"));
        QTest::keyClicks(edit, "5");
    });
    expect_enables("drop-down", [&] {
        static_cast<QComboBox*>(Control(fixture.dialog, kPageOther, "proxy_type"))
            ->setCurrentIndex(2);
    });
    EXPECT_EQ(fixture.applied, 3);
    // The drop-down's index 2 is stored as the value 2.
    EXPECT_EQ(records.main.proxy_type, 2);
}

TEST(SettingsDialogTest, CheckBoxesEnableTheirDependents) {
    TestRecords records;
    ResetEveryRow(records.records);
    // The flag starts on, so the dependents must start enabled.
    records.main.dir_completed_download_flag = 1;
    DialogFixture fixture(records);
    auto* box = static_cast<QCheckBox*>(
        Control(fixture.dialog, kPageFolders, "dir_completed_download_flag"));
    auto* edit = Control(fixture.dialog, kPageFolders, "dir_completed_download");
    auto* only_default = Control(fixture.dialog, kPageFolders, "move_if_defdir");
    const std::vector<QWidget*>& order = fixture.dialog.page(kPageFolders)->creation_order();
    // The browse button is taken to be the widget created right after the folder edit box on this
    // page.
    QWidget* browse =
        order[static_cast<size_t>(std::find(order.begin(), order.end(), edit) - order.begin()) + 1];
    EXPECT_TRUE(edit->isEnabled() && browse->isEnabled() && only_default->isEnabled());
    // Clicking turns the flag off, which disables all three dependents at once.
    box->click();
    EXPECT_FALSE(edit->isEnabled() || browse->isEnabled() || only_default->isEnabled());
    // The next check box after its dependents is its own again.
    auto* torrents = Control(fixture.dialog, kPageFolders, "dir_torrent_files_flag");
    EXPECT_TRUE(torrents->isEnabled());
    // A page loaded with the box off starts with them disabled.
    records.main.limit_less = 0;
    EXPECT_FALSE(Control(fixture.dialog, kPageNetwork, "limit_less_ul")->isEnabled());
}

// Returns the widget created right after control on the page, if that widget is a push button.
// Returns null if control is last, is not on the page, or is followed by something else.
QPushButton* ButtonAfter(SettingsDialog& dialog, int page, QWidget* control) {
    const std::vector<QWidget*>& order = dialog.page(page)->creation_order();
    const auto at = std::find(order.begin(), order.end(), control);
    return at == order.end() || at + 1 == order.end() ? nullptr
                                                      : qobject_cast<QPushButton*>(*(at + 1));
}

TEST(SettingsDialogTest, ButtonsOfTheirOwn) {
    TestRecords records;
    ResetEveryRow(records.records);
    records.main.dir_active_download_flag = 1;
    records.main.dir_active_download = "/start";
    // Association is reported as not in place, so the button starts enabled.
    DialogFixture fixture(records, false);

    auto* port = static_cast<QLineEdit*>(Control(fixture.dialog, kPageNetwork, "bind_port"));
    ButtonAfter(fixture.dialog, kPageNetwork, port)->click();
    const int random = port->text().toInt();
    // The button after the port field types a random port in [3000, 10000). That counts as a
    // change, so Apply is enabled.
    EXPECT_TRUE(random >= 3000 && random < 10000) << random;
    EXPECT_TRUE(fixture.dialog.apply_button()->isEnabled());

    auto* folder =
        static_cast<QLineEdit*>(Control(fixture.dialog, kPageFolders, "dir_active_download"));
    ButtonAfter(fixture.dialog, kPageFolders, folder)->click();
    // The browse dialog receives the title string 380 and starts at the folder the edit box
    // currently holds.
    EXPECT_EQ(fixture.browsed, std::vector<std::string>{std::string(Str(380)) + " @ /start"});
    EXPECT_EQ(folder->text(), "/chosen");

    fixture.dialog.ShowPage(kPageGeneral);
    QPushButton* associate = nullptr;
    for (QPushButton* button : fixture.dialog.page(kPageGeneral)->findChildren<QPushButton*>())
        if (button->text() == QString::fromUtf8(Str(62))) associate = button;
    ASSERT_NE(associate, nullptr);
    EXPECT_TRUE(associate->isEnabled());
    associate->click();
    EXPECT_EQ(fixture.associations, 1);
    // Once associated, the button is disabled.
    EXPECT_FALSE(associate->isEnabled());

    // Apply stores both the random port and the folder the hook chose.
    ASSERT_TRUE(fixture.dialog.Apply());
    EXPECT_EQ(records.main.bind_port, random);
    EXPECT_EQ(records.main.dir_active_download, "/chosen");
}

TEST(SettingsDialogTest, PagesNeverOpenedKeepTheirValues) {
    TestRecords records;
    ResetEveryRow(records.records);
    DialogFixture fixture(records);
    // The records are changed after the dialog was built, and no page is shown before Apply.
    records.main.bind_port = 0;  // would be refused if the Network page were checked
    records.main.max_active_torrent = 77;
    ASSERT_TRUE(fixture.dialog.Apply());
    EXPECT_EQ(records.main.bind_port, 0);
    EXPECT_EQ(records.main.max_active_torrent, 77);
}

TEST(SettingsDialogTest, SeedingGoalsShowTheLastChoiceNotAboveTheSetting) {
    TestRecords records;
    ResetEveryRow(records.records);
    // With a ratio of 1600 the list shows the last choice not above it, 150%, and Apply stores
    // 1500. With a seed time of 100 the list shows (Ignore), and Apply stores 0.
    records.main.seed_ratio = 1600;
    records.main.seed_time = 100;
    DialogFixture fixture(records);
    fixture.dialog.ShowPage(kPageSeeding);
    const QList<QComboBox*> lists = fixture.dialog.page(kPageSeeding)->findChildren<QComboBox*>();
    ASSERT_EQ(lists.size(), 2);
    EXPECT_EQ(lists[0]->currentText(), "<= 150%");
    EXPECT_EQ(lists[1]->currentText(), "(Ignore)");
    ASSERT_TRUE(fixture.dialog.Apply());
    EXPECT_EQ(records.main.seed_ratio, 1500);
    EXPECT_EQ(records.main.seed_time, 0);
}

TEST(SettingsDialogTest, AdvancedPageEditsTheRecordsAtOnce) {
    TestRecords records;
    ResetEveryRow(records.records);
    // The shift state read through the hook decides which rows the Advanced list holds. The item
    // count must match AdvancedSettingRows for each state.
    for (const bool shift : {false, true}) {
        DialogFixture fixture(records);
        fixture.shift = shift;
        fixture.dialog.ShowPage(kPageAdvanced);
        auto* list = fixture.dialog.page(kPageAdvanced)->findChild<QTreeWidget*>("advanced_list");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(static_cast<size_t>(list->topLevelItemCount()),
                  AdvancedSettingRows(shift).size());
    }
    DialogFixture fixture(records);
    fixture.dialog.ShowPage(kPageAdvanced);
    SettingsPage* page = fixture.dialog.page(kPageAdvanced);
    auto* list = page->findChild<QTreeWidget*>("advanced_list");
    const std::vector<SettingRow> rows = AdvancedSettingRows(false);
    // The list's items follow the order of AdvancedSettingRows(false), so a key's index in rows is
    // also its item index.
    const auto select = [&](const char* key) {
        const SettingRow row = *FindSettingRow(key);
        const auto at = std::find(rows.begin(), rows.end(), row) - rows.begin();
        list->setCurrentItem(list->topLevelItem(static_cast<int>(at)));
        return list->topLevelItem(static_cast<int>(at));
    };
    QPushButton* set = nullptr;
    QPushButton* reset = nullptr;
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        // The Set and Reset buttons are found by their texts, string ids 126 and 127.
        if (button->text() == QString::fromUtf8(Str(126))) set = button;
        if (button->text() == QString::fromUtf8(Str(127))) reset = button;
    }
    ASSERT_TRUE(set && reset);
    auto* edit = page->findChild<QLineEdit*>();

    // For a number row, the edit box and Set are shown. Set writes the records at once, and the
    // item's value gets a leading "*" while it differs from the default. Reset restores the
    // default text without the star.
    QTreeWidgetItem* item = select("diskio.delay");
    EXPECT_TRUE(set->isVisibleTo(page));
    edit->setText("250");
    set->click();
    EXPECT_EQ(records.disk.diskio_delay.load(), 250);
    EXPECT_EQ(item->text(1), "*250");
    reset->click();
    EXPECT_EQ(item->text(1), QString::fromUtf8(SettingText(*FindSettingRow("diskio.delay"), false,
                                                           records.records)));
    EXPECT_FALSE(item->text(1).startsWith('*'));

    // Takes the first row with a boolean value (SettingBool >= 0). For such a row Set is hidden,
    // and the two radio buttons write 0 and 1 straight into the records. The first radio button is
    // true and the second is false.
    for (SettingRow row : rows) {
        if (SettingBool(row, records.records) < 0) continue;
        item = select(SettingRowDef(row)->key);
        EXPECT_FALSE(set->isVisibleTo(page));
        QRadioButton* radio_true = page->findChildren<QRadioButton*>()[0];
        QRadioButton* radio_false = page->findChildren<QRadioButton*>()[1];
        radio_false->click();
        EXPECT_EQ(SettingBool(row, records.records), 0);
        radio_true->click();
        EXPECT_EQ(SettingBool(row, records.records), 1);
        EXPECT_TRUE(item->text(1).endsWith("true"));
        break;
    }
    EXPECT_EQ(fixture.applied, 0);  // no OK or Apply needed
}

}  // namespace
}  // namespace kv
