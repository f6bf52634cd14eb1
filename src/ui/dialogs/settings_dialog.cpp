/*
 * Builds the preferences dialog from a page tree, a bold title label, a stack of pages made on
 * first view, and OK, Cancel and Apply. The dialog keeps its own records_, hooks_ and a working
 * schedule copied from sched_table. Pages get records_ and hooks_ by reference, and the Scheduler
 * page gets the working schedule. DefaultSettingsDialogHooks supplies the folder chooser, message
 * boxes, association calls and Shift query that pages reach through those hooks. OK and Apply both
 * go through Apply, which stores nothing unless every page made so far passes its check.
 */
#include "ui/dialogs/settings_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/file_association.h"
#include "platform/string_table.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/message_box.h"

namespace kv {
namespace {

constexpr int kStrCaption = 44;
constexpr int kStrOk = 45;
constexpr int kStrCancel = 46;
constexpr int kStrApply = 47;
// Holds one string number per page, in page-index order; the tree, the title label and
// SettingsPageTitle all read it by that index.
constexpr int kPageTitles[kSettingsPageCount] = {368, 367, 369, 373, 372, 371, 370, 366};

QString Text(int number) {
    return QString::fromUtf8(Str(number));
}

}  // namespace

int SettingsPageTitle(int page) {
    // `page` must lie in 0 to kSettingsPageCount - 1; the index is not checked here.
    return kPageTitles[page];
}

SettingsDialogHooks DefaultSettingsDialogHooks() {
    SettingsDialogHooks hooks;
    hooks.choose_folder = [](const std::string& title, const std::string& start) {
        // The chooser is parented to whatever window is active at click time, which can be none.
        return FolderChooser(QApplication::activeWindow(), title, start);
    };
    hooks.error = [](const std::string& text) {
        StdMessageBox(PromptButtons::kOk, PromptIcon::kError, text);
    };
    hooks.information = [](const std::string& text) {
        StdMessageBox(PromptButtons::kOk, PromptIcon::kInformation, text);
    };
    hooks.association_in_place = [] { return AssocIsSet(); };
    hooks.associate = [] { AssocSet(); };
    hooks.shift_held = [] {
        // queryKeyboardModifiers reads the keyboard as it is now, not from the last input event,
        // so Shift held while the Advanced page is first opened counts.
        return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
    };
    return hooks;
}

// The Scheduler page edits schedule_, a copy of sched_table, so Cancel leaves the records'
// schedule untouched.
SettingsDialog::SettingsDialog(const SettingsRecords& records, SettingsDialogHooks hooks,
                               Applied applied, QWidget* parent)
    : QDialog(parent),
      records_(records),
      hooks_(std::move(hooks)),
      applied_(std::move(applied)),
      schedule_(records.main.sched_table) {
    setWindowTitle(Text(kStrCaption));

    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setMaximumWidth(170);
    for (int i = 0; i < kSettingsPageCount; ++i)
        new QTreeWidgetItem(tree_, {Text(kPageTitles[i])});

    title_ = new QLabel(this);
    QFont title_font = title_->font();
    title_font.setBold(true);
    title_font.setPointSizeF(title_font.pointSizeF() * 1.4);
    title_->setFont(title_font);
    title_->setAutoFillBackground(true);
    title_->setBackgroundRole(QPalette::Base);
    title_->setMargin(4);
    stack_ = new QStackedWidget(this);

    ok_ = new QPushButton(Text(kStrOk), this);
    cancel_ = new QPushButton(Text(kStrCancel), this);
    apply_ = new QPushButton(Text(kStrApply), this);
    ok_->setDefault(true);
    // Apply starts disabled and is enabled by the first changed signal of any page.
    apply_->setEnabled(false);

    auto* right = new QVBoxLayout();
    right->addWidget(title_);
    right->addWidget(stack_, 1);
    auto* top = new QHBoxLayout();
    top->addWidget(tree_);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // A null item, as when the tree loses its current item, is ignored.
        if (item) ShowPage(tree_->indexOfTopLevelItem(item));
    });
    connect(ok_, &QPushButton::clicked, this, [this] {
        // The dialog closes only after a successful Apply; a failed check leaves it open on the
        // failing page.
        if (Apply()) accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, [this] {
        // A successful Apply disables the button until a page reports another change.
        if (Apply()) apply_->setEnabled(false);
    });
    // Creates and shows the General page, so that page always exists and is checked and stored on
    // OK.
    ShowPage(kPageGeneral);
    // The arrow keys walk the pages from the start.
    tree_->setFocus(Qt::OtherFocusReason);
    // Grows the window to at least 720 by 480 but never below its layout's size hint.
    resize(sizeHint().expandedTo(QSize(720, 480)));
}

void SettingsDialog::ShowPage(int index) {
    if (index < 0 || index >= kSettingsPageCount) return;
    // This is a reference into pages_, so assigning a new page below fills the slot for later
    // calls.
    SettingsPage*& page = pages_[static_cast<size_t>(index)];
    if (!page) {
        switch (index) {
            case kPageGeneral:
                page = MakeGeneralPage(records_, hooks_, stack_);
                break;
            case kPageFolders:
                page = MakeFoldersPage(records_, hooks_, stack_);
                break;
            case kPageNetwork:
                page = MakeNetworkPage(records_, stack_);
                break;
            case kPageTorrents:
                page = MakeTorrentsPage(records_, stack_);
                break;
            case kPageSeeding:
                page = MakeSeedingPage(records_, stack_);
                break;
            case kPageScheduler:
                page = MakeSchedulerPage(records_, schedule_, stack_);
                break;
            case kPageOther:
                page = MakeOtherPage(records_, hooks_, stack_);
                break;
            // The default branch builds the Advanced page for kPageAdvanced and for any other
            // in-range index not named above.
            default:
                page = MakeAdvancedPage(records_, hooks_, stack_);
                break;
        }
        stack_->addWidget(page);
        // This runs once per page, at creation, so each page's changed signal is connected only
        // once.
        connect(page, &SettingsPage::changed, this, [this] { apply_->setEnabled(true); });
    }
    current_ = index;
    stack_->setCurrentWidget(page);
    title_->setText(Text(kPageTitles[index]));
    // Blocking the tree's signals keeps setCurrentItem from emitting currentItemChanged and
    // re-entering ShowPage. This matters when Apply brings a failing page to the front.
    const QSignalBlocker quiet(tree_);
    tree_->setCurrentItem(tree_->topLevelItem(index));
}

bool SettingsDialog::Apply() {
    // The first pass only checks. A failure on any page therefore stops the stores of every page,
    // including those already checked.
    for (int i = 0; i < kSettingsPageCount; ++i) {
        SettingsPage* page = pages_[static_cast<size_t>(i)];
        if (!page) continue;
        const std::optional<SettingCheckFailure> failure = page->Check();
        if (!failure) continue;
        // The failing page is brought to the front before the message and the focus, so the
        // control that takes the focus is on the visible page.
        ShowPage(i);
        if (hooks_.error) hooks_.error(failure->message);
        failure->control->setFocus(Qt::OtherFocusReason);
        return false;
    }
    for (SettingsPage* page : pages_)
        if (page) page->Store();
    // The schedule copy is written back after the pages store, and only on success.
    records_.main.sched_table = schedule_;
    // An empty `applied` is skipped; the dialog still reports success.
    if (applied_) applied_();
    return true;
}

}  // namespace kv
