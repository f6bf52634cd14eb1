/*
 * Builds a settings page line by line, binds controls to setting rows by key, and moves values
 * between the controls and the records. Each building call adds its control to the current line of
 * the current group and appends it to order_; a check box's dependents count walks forward through
 * that order. Load fills the bound controls and then calls LoadExtra with the changed signal
 * muted. Check validates the text without storing anything, and Store writes the values back and
 * then calls StoreExtra, so callers run Check before Store as the dialog does.
 */
#include "ui/dialogs/settings_page.h"

#include <cstdlib>
#include <cstring>

#include "platform/string_table.h"
#include "settings/setting_text_check.h"

namespace kv {
namespace {

constexpr int kStrBadAddress = 376;
constexpr int kStrBadPort = 377;
constexpr int kStrBadInteger = 378;

QString Text(int number) {
    return QString::fromUtf8(Str(number));
}

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The signed number an integer edit holds, or nullopt when its text is no whole number.
std::optional<int64_t> ReadNumber(const SettingDef& def, const std::string& text) {
    // Judged by the row's type alone; the row's range is the second question.
    SettingDef unranged = def;
    // The range is dropped from this first test, so a value such as 99999 for a narrow port row
    // still reads as a number, and Check can report the range afterwards.
    unranged.min = 1;
    unranged.max = 0;
    if (!SettingTextAccepted(unranged, text)) return std::nullopt;
    // Base 0 makes strtoll read a 0x prefix as hex and a leading 0 as octal, for any text the test
    // above accepted.
    return std::strtoll(text.c_str(), nullptr, 0);
}

}  // namespace

SettingsPage::SettingsPage(const SettingsRecords& records, QWidget* parent)
    : QWidget(parent), records_(records) {
    page_layout_ = new QVBoxLayout(this);
    page_layout_->setContentsMargins(0, 0, 0, 0);
    // Until the first Group, lines are added straight to the page.
    group_layout_ = page_layout_;
}

// --- Building ---------------------------------------------------------------------------------

QGroupBox* SettingsPage::Group(int text) {
    auto* group = new QGroupBox(Text(text).trimmed(), this);
    group_layout_ = new QVBoxLayout(group);
    page_layout_->addWidget(group);
    // Clearing line_ makes the next control open a new line inside this group instead of joining
    // the previous group's line.
    line_ = nullptr;
    return group;
}

void SettingsPage::Line() {
    line_ = new QHBoxLayout();
    group_layout_->addLayout(line_);
}

void SettingsPage::EndLine() {
    // The stretch packs the line's controls to the left; a line never ended with EndLine has no
    // such stretch.
    if (line_) line_->addStretch(1);
    line_ = nullptr;
}

void SettingsPage::Stretch() {
    page_layout_->addStretch(1);
}

void SettingsPage::Add(QWidget* control) {
    // A label names the control after it: its mnemonic moves the focus there.
    if (pending_label_ && !qobject_cast<QLabel*>(control)) pending_label_->setBuddy(control);
    // A label gets a buddy only when a non-label control comes straight after it. If another label
    // follows, the first label gets none.
    pending_label_ = qobject_cast<QLabel*>(control);
    if (!line_) Line();
    line_->addWidget(control);
    // order_ records every control in the order it was added; EnableDependents counts along it.
    order_.push_back(control);
}

void SettingsPage::Own(QWidget* control) {
    Add(control);
}

QLabel* SettingsPage::Label(int text) {
    auto* label = new QLabel(Text(text), this);
    Add(label);
    return label;
}

QPushButton* SettingsPage::Button(int text) {
    auto* button = new QPushButton(Text(text), this);
    Add(button);
    return button;
}

QCheckBox* SettingsPage::Check(int text, const char* key, uint8_t dependents) {
    auto* box = new QCheckBox(Text(text), this);
    Add(box);
    // `dependents` is the number of controls added right after this box that follow its checked
    // state.
    Bind(box, BindKind::kCheck, 0, dependents, key);
    // `clicked` fires only on user action, not on setChecked, so Load has to enable the dependents
    // itself.
    connect(box, &QCheckBox::clicked, this, [this, box](bool on) {
        EnableDependents(box, on);
        NotifyChange();
    });
    return box;
}

QLineEdit* SettingsPage::TextEdit(const char* key) {
    auto* edit = new QLineEdit(this);
    Add(edit);
    Bind(edit, BindKind::kText, 0, 0, key);
    connect(edit, &QLineEdit::textChanged, this, [this] { NotifyChange(); });
    return edit;
}

QLineEdit* SettingsPage::IntegerEdit(const char* key, uint8_t flags) {
    auto* edit = new QLineEdit(this);
    // The integer edit is limited to the width of twelve "0" characters.
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 12);
    Add(edit);
    Bind(edit, BindKind::kInteger, flags, 0, key);
    connect(edit, &QLineEdit::textChanged, this, [this] { NotifyChange(); });
    return edit;
}

QComboBox* SettingsPage::Choice(int items, const char* key) {
    auto* list = new QComboBox(this);
    for (const std::string_view item : StrItems(items))
        list->addItem(QString::fromUtf8(item.data(), static_cast<int>(item.size())));
    Add(list);
    Bind(list, BindKind::kChoice, 0, 0, key);
    connect(list, &QComboBox::currentIndexChanged, this, [this] { NotifyChange(); });
    return list;
}

void SettingsPage::Bind(QWidget* control, BindKind kind, uint8_t flags, uint8_t dependents,
                        const char* key) {
    const std::optional<SettingRow> row = FindSettingRow(key);
    // A key missing from the tables is a mistake in this file, caught by the tests.
    if (!row) return;
    bindings_.push_back({control, kind, flags, dependents, *row});
}

void SettingsPage::NotifyChange() {
    // While Load fills the controls, their change signals would otherwise enable Apply.
    if (!loading_) emit changed();
}

void SettingsPage::EnableDependents(const QWidget* box, bool on) {
    for (const SettingBinding& binding : bindings_) {
        if (binding.control != box) continue;
        size_t at = 0;
        while (at < order_.size() && order_[at] != box)
            ++at;
        // For example, a box at order_ index 4 with dependents 3 sets indices 5, 6 and 7. The list
        // end cuts the range short.
        for (size_t i = at + 1; i <= at + binding.dependents && i < order_.size(); ++i)
            order_[i]->setEnabled(on);
    }
}

// --- Load, check, store -------------------------------------------------------------------------

void SettingsPage::Load() {
    loading_ = true;
    for (const SettingBinding& binding : bindings_) {
        const SettingDef* def = SettingRowDef(binding.row);
        const SettingField field = def->field(records_);
        switch (binding.kind) {
            case BindKind::kCheck: {
                const bool on = SettingGetInt(field) != 0;
                static_cast<QCheckBox*>(binding.control)->setChecked(on);
                // setChecked does not emit clicked, so the dependents are enabled here to match
                // the loaded value.
                EnableDependents(binding.control, on);
                break;
            }
            case BindKind::kText: {
                const std::string* text = std::get<std::string*>(field);
                static_cast<QLineEdit*>(binding.control)->setText(QString::fromUtf8(*text));
                break;
            }
            case BindKind::kInteger: {
                const int64_t value = SettingGetInt(field);
                // A stored 0 shows as empty only for edits made with kBindBlankWhenZero; other
                // edits show "0".
                const bool blank = value == 0 && (binding.flags & kBindBlankWhenZero);
                static_cast<QLineEdit*>(binding.control)
                    ->setText(blank ? QString() : QString::number(value));
                break;
            }
            case BindKind::kChoice: {
                auto* list = static_cast<QComboBox*>(binding.control);
                const int64_t index = SettingGetInt(field);
                // A stored index past the list's end selects nothing (-1), and Store then leaves
                // that setting unchanged.
                list->setCurrentIndex(index < list->count() ? static_cast<int>(index) : -1);
                break;
            }
        }
    }
    // LoadExtra runs before loading_ is cleared, so a page's own controls are also filled without
    // emitting changed.
    LoadExtra();
    loading_ = false;
}

std::optional<SettingCheckFailure> SettingsPage::Check() const {
    // The port row is looked up once, only to choose the port message over the general one.
    const std::optional<SettingRow> port_row = FindSettingRow("bind_port");
    for (const SettingBinding& binding : bindings_) {
        const SettingDef* def = SettingRowDef(binding.row);
        // Among text edits, only rows marked kSettingAddressText are checked; any other text is
        // stored as typed.
        if (binding.kind == BindKind::kText && (def->extra & kSettingAddressText)) {
            const std::string text = Utf8(static_cast<QLineEdit*>(binding.control)->text());
            if (!SettingTextAccepted(*def, text))
                return SettingCheckFailure{binding.control, Str(kStrBadAddress)};
        }
        if (binding.kind != BindKind::kInteger) continue;
        const std::string text = Utf8(static_cast<QLineEdit*>(binding.control)->text());
        const std::optional<int64_t> number = ReadNumber(*def, text);
        if (binding.flags & kBindBlankWhenZero) {
            // What does not read as a number stores 0; a number must still fit the setting.
            if (!number || SettingValueAccepted(*def, *number)) continue;
        } else if (!number) {
            return SettingCheckFailure{binding.control, Str(kStrBadInteger)};
        }
        // This is reached with a number that Check has read; only one outside the row's accepted
        // values gets past it.
        if (SettingValueAccepted(*def, *number)) continue;
        if (port_row && binding.row == *port_row)
            return SettingCheckFailure{binding.control, Str(kStrBadPort)};
        // The general message is built from the row's accepted form, for example "Please enter "
        // followed by that form and a full stop.
        return SettingCheckFailure{binding.control,
                                   "Please enter " + SettingAcceptedForm(*def) + "."};
    }
    return std::nullopt;
}

void SettingsPage::Store() {
    for (const SettingBinding& binding : bindings_) {
        const SettingDef* def = SettingRowDef(binding.row);
        const SettingField field = def->field(records_);
        switch (binding.kind) {
            case BindKind::kCheck:
                SettingPutInt(field, static_cast<QCheckBox*>(binding.control)->isChecked());
                break;
            case BindKind::kText:
                *std::get<std::string*>(field) =
                    Utf8(static_cast<QLineEdit*>(binding.control)->text());
                break;
            case BindKind::kInteger: {
                const std::string text = Utf8(static_cast<QLineEdit*>(binding.control)->text());
                // Unreadable text stores 0. In a kBindBlankWhenZero edit this is how empty text
                // becomes 0; other integer edits have already been rejected by Check.
                SettingPutInt(field, ReadNumber(*def, text).value_or(0));
                break;
            }
            case BindKind::kChoice: {
                const int index = static_cast<QComboBox*>(binding.control)->currentIndex();
                // With nothing selected (-1), the setting keeps its previous value.
                if (index >= 0) SettingPutInt(field, index);
                break;
            }
        }
    }
    // StoreExtra runs after the bound controls, so a page's own values are written last.
    StoreExtra();
}

}  // namespace kv
