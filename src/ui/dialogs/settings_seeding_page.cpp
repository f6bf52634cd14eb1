// Seeding Priority: what a torrent does at its seeding goal, and the default goals.
#include "ui/dialogs/seeding_goal_choices.h"
#include "ui/dialogs/settings_pages.h"

namespace kv {
namespace {

// Builds the Seeding Priority page: a bound check box that enables the two controls created after
// it (the upload-limit edit and its label), two drop-downs for the default ratio and time goals,
// and one more bound check box. The drop-downs are the page's own controls. LoadExtra selects the
// stored goals in them, and StoreExtra writes the chosen goals back, passing each stored goal
// along.
class SeedingPage : public SettingsPage {
  public:
    SeedingPage(const SettingsRecords& records, QWidget* parent) : SettingsPage(records, parent) {
        Group(100);
        Line();
        Check(101, "seed_prio_limitul_flag", 2);
        IntegerEdit("seed_prio_limitul");
        Label(102);
        EndLine();
        Group(103);
        Line();
        Label(104);
        ratio_ = new QComboBox(this);
        Own(ratio_);
        Label(105);
        time_ = new QComboBox(this);
        Own(time_);
        EndLine();
        Line();
        Check(106, "seeds_prioritized");
        Stretch();
        FillSeedingGoal(*ratio_, SeedRatioChoices());
        FillSeedingGoal(*time_, SeedTimeChoices());
        // The connections are made only after filling, so filling the lists never reaches
        // changed(). Selections that Load makes are dropped by NotifyChange while the page is
        // loading.
        connect(ratio_, &QComboBox::currentIndexChanged, this, [this] { NotifyChange(); });
        connect(time_, &QComboBox::currentIndexChanged, this, [this] { NotifyChange(); });
    }

  protected:
    void LoadExtra() override {
        SelectSeedingGoal(*ratio_, SeedRatioChoices(), records().main.seed_ratio);
        SelectSeedingGoal(*time_, SeedTimeChoices(), records().main.seed_time);
    }
    void StoreExtra() override {
        Settings& s = records().main;
        s.seed_ratio = SeedingGoalValue(*ratio_, SeedRatioChoices(), s.seed_ratio);
        s.seed_time = SeedingGoalValue(*time_, SeedTimeChoices(), s.seed_time);
    }

  private:
    QComboBox* ratio_ = nullptr;
    QComboBox* time_ = nullptr;
};

}  // namespace

SettingsPage* MakeSeedingPage(const SettingsRecords& records, QWidget* parent) {
    auto* page = new SeedingPage(records, parent);
    page->Load();
    return page;
}

}  // namespace kv
