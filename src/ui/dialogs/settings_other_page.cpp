// Other Options: the auto-load folder, the proxy for HTTP requests and the search engines.
#include <QPlainTextEdit>

#include "platform/string_table.h"
#include "ui/dialogs/settings_pages.h"

namespace kv {
namespace {

constexpr int kStrSelectFolder = 379;

class OtherPage : public SettingsPage {
  public:
    OtherPage(const SettingsRecords& records, const SettingsDialogHooks& hooks, QWidget* parent)
        : SettingsPage(records, parent) {
        Group(114);
        Line();
        // The dependents count 3 covers the folder edit, its browse button and the
        // dir_autoload_delete box below.
        Check(115, "dir_autoload_flag", 3);
        Line();
        QLineEdit* folder = TextEdit("dir_autoload");
        ConnectBrowseButton(Button(116), folder, kStrSelectFolder, hooks);
        Line();
        Check(117, "dir_autoload_delete");
        Group(118);
        Line();
        Label(119);
        TextEdit("proxy");
        Label(120);
        Choice(374, "proxy_type");
        Group(121);
        Line();
        // The search list is not bound to a key; LoadExtra and StoreExtra move it between the edit
        // and search_list.
        search_ = new QPlainTextEdit(this);
        search_->setLineWrapMode(QPlainTextEdit::NoWrap);
        Own(search_);
        // setPlainText in LoadExtra runs while loading_ is set, so only typing enables Apply.
        connect(search_, &QPlainTextEdit::textChanged, this, [this] { NotifyChange(); });
    }

  protected:
    // The setting keeps its lines apart with CR LF, the edit with LF.
    void LoadExtra() override {
        QString text = QString::fromUtf8(records().main.search_list);
        // Stored "a\r\nb" loads as "a\nb", and StoreExtra turns it back. A lone \r in the setting
        // is left as it is.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        search_->setPlainText(text);
    }
    void StoreExtra() override {
        QString text = search_->toPlainText();
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        records().main.search_list = text.toUtf8().toStdString();
    }

  private:
    QPlainTextEdit* search_ = nullptr;
};

}  // namespace

SettingsPage* MakeOtherPage(const SettingsRecords& records, const SettingsDialogHooks& hooks,
                            QWidget* parent) {
    auto* page = new OtherPage(records, hooks, parent);
    page->Load();
    return page;
}

}  // namespace kv
