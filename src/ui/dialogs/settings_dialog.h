// The preferences dialog: a tree of the eight pages, a title panel above the page shown, and
// OK, Cancel and Apply (enabled by the first change after opening or after the last Apply).
//
// A page is made the first time it is shown. OK and Apply check every page made so far, in
// page order; the first text that cannot be stored brings its page to the front, is reported
// and takes the focus, and nothing is stored. Otherwise every page made so far stores its
// controls, the working copy of the schedule becomes sched_table, and `applied` runs (the
// program hands the settings to the engine, saves them and updates the autostart entry).
// Pages never shown are neither checked nor stored.
//
// UI thread.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <array>
#include <functional>

#include "ui/dialogs/settings_pages.h"

namespace kv {

class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    using Applied = std::function<void()>;

    SettingsDialog(const SettingsRecords& records, SettingsDialogHooks hooks, Applied applied,
                   QWidget* parent);

    void ShowPage(int page);
    // Check and store; false when a check failed.
    bool Apply();

    int current_page() const { return current_; }
    SettingsPage* page(int index) const { return pages_[static_cast<size_t>(index)]; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* apply_button() const { return apply_; }
    QPushButton* cancel_button() const { return cancel_; }
    const WorkingSchedule& schedule() const { return schedule_; }

  private:
    SettingsRecords records_;
    SettingsDialogHooks hooks_;
    Applied applied_;
    WorkingSchedule schedule_{};
    std::array<SettingsPage*, kSettingsPageCount> pages_{};
    QTreeWidget* tree_ = nullptr;
    QLabel* title_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    int current_ = -1;
};

}  // namespace kv
