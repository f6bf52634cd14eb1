// Folder Options: where downloads, finished downloads and .torrent files go.
#include "platform/string_table.h"
#include "ui/dialogs/settings_pages.h"

namespace kv {
namespace {

constexpr int kStrSelectFolder = 379;
constexpr int kStrSelectDownloadFolder = 380;

// Each folder line comes right after its check box, so a check's dependents count covers the edit
// and browse button that follow. For example, the active-download check's 2 covers its folder edit
// and button. The completed-download check's 3 also covers the move_if_defdir box on the next
// line.
class FoldersPage : public SettingsPage {
  public:
    FoldersPage(const SettingsRecords& records, const SettingsDialogHooks& hooks, QWidget* parent)
        : SettingsPage(records, parent) {
        Group(65);
        Line();
        Check(66, "dir_active_download_flag", 2);
        Folder("dir_active_download", kStrSelectDownloadFolder, hooks);
        Line();
        Check(68, "dir_completed_download_flag", 3);
        Folder("dir_completed_download", kStrSelectFolder, hooks);
        Line();
        Check(70, "move_if_defdir");
        Group(71);
        Line();
        Check(72, "dir_torrent_files_flag", 2);
        Folder("dir_torrent_files", kStrSelectFolder, hooks);
        Line();
        Check(74, "dir_completed_torrents_flag", 2);
        Folder("dir_completed_torrents", kStrSelectFolder, hooks);
        Stretch();
    }

  private:
    void Folder(const char* key, int title, const SettingsDialogHooks& hooks) {
        Line();
        QLineEdit* edit = TextEdit(key);
        // Every browse button takes string 67 as its label; only the chooser title differs.
        ConnectBrowseButton(Button(67), edit, title, hooks);
    }
};

}  // namespace

void ConnectBrowseButton(QPushButton* button, QLineEdit* edit, int title,
                         const SettingsDialogHooks& hooks) {
    // The button is held to its text width plus 24, so the line's stretch goes to the edit.
    button->setMaximumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);
    // With the edit as context, the connection ends when the edit is destroyed. `hooks` is
    // captured by reference, so the hooks object must outlive the button.
    QObject::connect(button, &QPushButton::clicked, edit, [edit, title, &hooks] {
        // With no chooser hook the button does nothing.
        if (!hooks.choose_folder) return;
        const std::optional<std::string> folder =
            hooks.choose_folder(Str(title), edit->text().toUtf8().toStdString());
        // A nullopt from the chooser leaves the edit's text as it was.
        if (folder) edit->setText(QString::fromUtf8(*folder));
    });
}

SettingsPage* MakeFoldersPage(const SettingsRecords& records, const SettingsDialogHooks& hooks,
                              QWidget* parent) {
    // Load follows construction so that every bound control is filled from the records.
    auto* page = new FoldersPage(records, hooks, parent);
    page->Load();
    return page;
}

}  // namespace kv
