// General Options: appearance, confirmations and the desktop integration, with the language
// list and the association button of its own handling.
#include "platform/language.h"
#include "platform/string_table.h"
#include "ui/dialogs/settings_pages.h"

namespace kv {
namespace {

class GeneralPage : public SettingsPage {
  public:
    GeneralPage(const SettingsRecords& records, const SettingsDialogHooks& hooks, QWidget* parent)
        : SettingsPage(records, parent), hooks_(hooks) {
        Group(48);
        Line();
        Check(49, "close_to_tray");
        Line();
        Check(50, "minimize_to_tray");
        Line();
        Check(51, "check_update");
        Line();
        Check(52, "activate_on_file");
        Line();
        Check(53, "torrents_start_stopped");
        Line();
        Check(54, "notify_complete");
        Line();
        Label(55);
        // The language list is not bound to a key; LoadExtra fills it and StoreExtra writes it.
        language_ = new QComboBox(this);
        Own(language_);
        QPushButton* more = Button(56);
        EndLine();
        Line();
        Label(57);
        Choice(375, "update_gui_every");
        EndLine();
        Group(58);
        Line();
        Check(59, "confirm_when_deleting");
        Line();
        Check(60, "confirm_exit");
        Group(61);
        Line();
        associate_ = Button(62);
        EndLine();
        Line();
        Check(63, "check_assoc_on_start");
        Line();
        Check(64, "autostart");
        Stretch();

        // The index change that LoadExtra causes happens while loading_ is set, so only user
        // changes enable Apply.
        connect(language_, &QComboBox::currentIndexChanged, this, [this] { NotifyChange(); });
        connect(more, &QPushButton::clicked, this, [this] {
            if (hooks_.open_url) hooks_.open_url(hooks_.language_files_url);
        });
        connect(associate_, &QPushButton::clicked, this, [this] {
            if (hooks_.associate) hooks_.associate();
            // The button is disabled after a click even when no associate hook is set. Only a
            // later LoadExtra enables it again.
            associate_->setEnabled(false);
        });
    }

  protected:
    void LoadExtra() override {
        language_->clear();
        // The loop adds languages until LanguageName returns null for the next index.
        for (int i = 0; const char* name = LanguageName(i); ++i)
            language_->addItem(QString::fromUtf8(name));
        language_->setCurrentIndex(LanguageIndex(records().main.language));
        // A missing association_in_place hook counts as not in place, which leaves the button
        // enabled.
        associate_->setEnabled(!(hooks_.association_in_place && hooks_.association_in_place()));
    }

    void StoreExtra() override {
        const int32_t key = LanguageKey(language_->currentIndex());
        // An unknown key (-1) or the same language stores nothing and shows no message.
        if (key == -1 || key == records().main.language) return;
        records().main.language = key;
        // The information message appears only when the stored language actually changes.
        if (hooks_.information) hooks_.information(Str(362));
    }

  private:
    const SettingsDialogHooks& hooks_;
    QComboBox* language_ = nullptr;
    QPushButton* associate_ = nullptr;
};

}  // namespace

SettingsPage* MakeGeneralPage(const SettingsRecords& records, const SettingsDialogHooks& hooks,
                              QWidget* parent) {
    auto* page = new GeneralPage(records, hooks, parent);
    page->Load();
    return page;
}

}  // namespace kv
