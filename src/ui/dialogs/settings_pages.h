// The preferences dialog's eight pages, in tree order, and what they need from outside the
// records: the working copy of the schedule, the folder chooser, the information box and the
// shell. The dialog makes a page the first time it is shown.
//
// UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/dialogs/settings_page.h"

namespace kv {

enum SettingsPageIndex : int {
    kPageGeneral,
    kPageFolders,
    kPageNetwork,
    kPageTorrents,
    kPageSeeding,
    kPageScheduler,
    kPageOther,
    kPageAdvanced,
    kSettingsPageCount,
};

// The string with each page's name, in tree order.
int SettingsPageTitle(int page);

struct SettingsDialogHooks {
    // The folder chooser with a title, opened at the text of the edit.
    std::function<std::optional<std::string>(const std::string& title, const std::string& start)>
        choose_folder;
    // Error and information boxes.
    std::function<void(const std::string& text)> error;
    std::function<void(const std::string& text)> information;
    std::function<void(const std::string& url)> open_url;
    std::function<bool()> association_in_place;
    std::function<void()> associate;
    // Whether Shift is held now (the Advanced page then lists its hidden rows too).
    std::function<bool()> shift_held;
    // The web page of the language files ("&More...").
    std::string language_files_url;
};

// The boxes, the shell and the keyboard of the running program.
SettingsDialogHooks DefaultSettingsDialogHooks();

using WorkingSchedule = std::array<uint8_t, 168>;

SettingsPage* MakeGeneralPage(const SettingsRecords& records, const SettingsDialogHooks& hooks,
                              QWidget* parent);
SettingsPage* MakeFoldersPage(const SettingsRecords& records, const SettingsDialogHooks& hooks,
                              QWidget* parent);
SettingsPage* MakeNetworkPage(const SettingsRecords& records, QWidget* parent);
SettingsPage* MakeTorrentsPage(const SettingsRecords& records, QWidget* parent);
SettingsPage* MakeSeedingPage(const SettingsRecords& records, QWidget* parent);
SettingsPage* MakeSchedulerPage(const SettingsRecords& records, WorkingSchedule& schedule,
                                QWidget* parent);
SettingsPage* MakeOtherPage(const SettingsRecords& records, const SettingsDialogHooks& hooks,
                            QWidget* parent);
SettingsPage* MakeAdvancedPage(const SettingsRecords& records, const SettingsDialogHooks& hooks,
                               QWidget* parent);

// A "..." button that browses for a folder into `edit` with the title string `title`.
void ConnectBrowseButton(QPushButton* button, QLineEdit* edit, int title,
                         const SettingsDialogHooks& hooks);

}  // namespace kv
