// Advanced Options: every listed setting by its key, edited in place. Changes here go into the
// records at once, without OK or Apply, and reach the file with the next save.
#include <QHeaderView>
#include <QRadioButton>
#include <QTreeWidget>
#include <vector>

#include "platform/string_table.h"
#include "settings/advanced_settings.h"
#include "ui/dialogs/settings_pages.h"

namespace kv {
namespace {

constexpr int kStrNameColumn = 144;
constexpr int kNameWidth = 180;
constexpr int kValueWidth = 210;

QString Text(int number) {
    return QString::fromUtf8(Str(number));
}

// None of its controls go through Bind, so the bound-control passes of Load and Check find nothing
// here. No handler calls NotifyChange, so edits write into records() at once and never enable
// Apply.
class AdvancedPage : public SettingsPage {
  public:
    AdvancedPage(const SettingsRecords& records, const SettingsDialogHooks& hooks, QWidget* parent)
        : SettingsPage(records, parent) {
        // Shift is read once, as the page is made, and a missing hook counts as not held. Which
        // rows AdvancedSettingRows returns therefore depends on that moment.
        rows_ = AdvancedSettingRows(hooks.shift_held && hooks.shift_held());
        Group(122);
        Line();
        list_ = new QTreeWidget(this);
        list_->setObjectName(QStringLiteral("advanced_list"));
        list_->setRootIsDecorated(false);
        list_->setSelectionBehavior(QAbstractItemView::SelectRows);
        list_->setHeaderLabels({Text(kStrNameColumn), QStringLiteral("Value")});
        list_->header()->resizeSection(0, kNameWidth);
        list_->header()->resizeSection(1, kValueWidth);
        // Own only places the control in the line and in the page's order; it stays unbound, and
        // this class drives it itself.
        Own(list_);
        Line();
        Label(123);
        true_ = new QRadioButton(Text(124), this);
        Own(true_);
        false_ = new QRadioButton(Text(125), this);
        Own(false_);
        edit_ = new QLineEdit(this);
        Own(edit_);
        set_ = Button(126);
        QPushButton* reset = Button(127);
        EndLine();

        // One item per row, in rows_ order, so an item's index in the tree is its index in rows_.
        // Current and ShowValue rely on this.
        for (const SettingRow row : rows_) {
            auto* item = new QTreeWidgetItem(list_);
            item->setText(0, QString::fromUtf8(SettingRowDef(row)->key));
        }
        connect(list_, &QTreeWidget::currentItemChanged, this, [this] { ShowSelected(); });
        // Double-clicking flips only rows that SettingBool reports as 0 or 1; for any other row it
        // returns a negative number and nothing is written.
        connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
            const int value = SettingBool(Current(), this->records());
            if (value >= 0) Set(static_cast<int64_t>(!value));
        });
        connect(true_, &QRadioButton::clicked, this, [this] { Set(int64_t{1}); });
        connect(false_, &QRadioButton::clicked, this, [this] { Set(int64_t{0}); });
        // Writes the edit's text for the current row. Redraw runs even with no selection, so the
        // controls still refresh.
        connect(set_, &QPushButton::clicked, this, [this] {
            if (list_->currentItem())
                SettingSetText(Current(), edit_->text().toUtf8().toStdString(), this->records());
            Redraw();
        });
        connect(reset, &QPushButton::clicked, this, [this] {
            if (list_->currentItem()) SettingSetText(Current(), kSettingReset, this->records());
            Redraw();
        });
    }

  protected:
    // Runs from Load, after construction, so every row's value column is filled before the
    // controls are set for the current item.
    void LoadExtra() override {
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
            ShowValue(i);
        ShowSelected();
    }

  private:
    SettingRow Current() const {
        const int index = list_->indexOfTopLevelItem(list_->currentItem());
        // Callers check for a current item first; without one this returns SettingRow(~0u) instead
        // of indexing rows_.
        return index < 0 ? SettingRow(~0u) : rows_[static_cast<size_t>(index)];
    }

    void ShowValue(int index) {
        // The value column asks SettingText with false and the edit box asks with true, so the two
        // can show different forms of one value.
        const std::string text = SettingText(rows_[static_cast<size_t>(index)], false, records());
        list_->topLevelItem(index)->setText(1, QString::fromUtf8(text));
    }

    void ShowSelected() {
        const bool any = list_->currentItem() != nullptr;
        const int value = any ? SettingBool(Current(), records()) : -1;
        // Bool rows show the two radio buttons, and every other row shows the edit and its Set
        // button; Reset stays visible for both.
        const bool is_bool = value >= 0;
        true_->setVisible(is_bool);
        false_->setVisible(is_bool);
        edit_->setVisible(!is_bool);
        set_->setVisible(!is_bool);
        if (is_bool) {
            true_->setChecked(value == 1);
            false_->setChecked(value == 0);
        } else {
            edit_->setText(any ? QString::fromUtf8(SettingText(Current(), true, records()))
                               : QString());
        }
    }

    void Set(int64_t value) {
        if (!list_->currentItem()) return;
        SettingSetText(Current(), value, records());
        Redraw();
    }

    void Redraw() {
        // Only the current row's column is rewritten, since every write here goes to the current
        // row.
        const int index = list_->indexOfTopLevelItem(list_->currentItem());
        if (index >= 0) ShowValue(index);
        ShowSelected();
    }

    std::vector<SettingRow> rows_;
    QTreeWidget* list_ = nullptr;
    QRadioButton* true_ = nullptr;
    QRadioButton* false_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QPushButton* set_ = nullptr;
};

}  // namespace

SettingsPage* MakeAdvancedPage(const SettingsRecords& records, const SettingsDialogHooks& hooks,
                               QWidget* parent) {
    // Load runs once the object is fully built; called from the base constructor, the virtual
    // LoadExtra would not reach AdvancedPage's override.
    auto* page = new AdvancedPage(records, hooks, parent);
    page->Load();
    return page;
}

}  // namespace kv
