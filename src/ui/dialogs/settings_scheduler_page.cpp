// Scheduler: the switch, the week's grid and the limited rates.
#include "platform/string_table.h"
#include "ui/dialogs/schedule_grid.h"
#include "ui/dialogs/settings_pages.h"

namespace kv {
namespace {

// Builds the Scheduler page: a switch check box whose dependents cover the controls after it, the
// week grid, the upload and download rate edits and a wrapped help text. The grid edits the
// caller's working schedule in place and is not in the binding table, so Load and Store leave it
// alone. Only the grid's changed signal reaches the page.
class SchedulerPage : public SettingsPage {
  public:
    SchedulerPage(const SettingsRecords& records, WorkingSchedule& schedule, QWidget* parent)
        : SettingsPage(records, parent) {
        Group(108);
        Line();
        // Everything below the switch depends on it.
        Check(107, "sched_enable", 7);
        Line();
        grid_ = new ScheduleGrid(schedule, this);
        grid_->setObjectName(QStringLiteral("schedule_grid"));
        Own(grid_);
        Group(109);
        Line();
        Label(110);
        IntegerEdit("sched_ul_rate", kBindBlankWhenZero);
        EndLine();
        Line();
        Label(111);
        IntegerEdit("sched_dl_rate", kBindBlankWhenZero);
        EndLine();
        Group(112);
        Line();
        auto* help = new QLabel(QString::fromUtf8(Str(113)), this);
        help->setWordWrap(true);
        Own(help);
        Stretch();
        connect(grid_, &ScheduleGrid::changed, this, [this] { NotifyChange(); });
    }

  private:
    ScheduleGrid* grid_ = nullptr;
};

}  // namespace

SettingsPage* MakeSchedulerPage(const SettingsRecords& records, WorkingSchedule& schedule,
                                QWidget* parent) {
    auto* page = new SchedulerPage(records, schedule, parent);
    // Load runs here, after construction, rather than in the base constructor, so a derived
    // class's LoadExtra override is the one that gets called.
    page->Load();
    return page;
}

}  // namespace kv
