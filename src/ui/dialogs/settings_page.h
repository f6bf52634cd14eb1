// SettingsPage: one page of the preferences dialog and its binding table.
//
// A page builds its controls in code, in the order a user reads them; that order is the
// page's creation order. Controls bound to a setting are listed in the binding table: the
// setting's key (its row in the settings tables, so the same row, type and range serve the
// terminal program's --set), the kind of control, its flags and the number of dependent
// controls. A check box with n dependents enables the next n controls after it in creation
// order only while it is checked. Loading, checking and storing walk the table; a page with
// controls of its own handling adds them in LoadExtra and StoreExtra.
//
// UI thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/setting_tables.h"

namespace kv {

enum class BindKind : uint8_t {
    kCheck,    // byte: checked while not 0
    kText,     // text: the edit shows it
    kInteger,  // int32: the edit shows the signed number
    kChoice,   // byte: the index of the drop-down's item
};

// An integer edit left empty for 0; its text is not checked (what does not read as a number
// stores 0).
inline constexpr uint8_t kBindBlankWhenZero = 0x10;

struct SettingBinding {
    QWidget* control = nullptr;
    BindKind kind = BindKind::kCheck;
    uint8_t flags = 0;
    uint8_t dependents = 0;
    SettingRow row = 0;
};

// The first control whose text cannot be stored, and what to tell the user.
struct SettingCheckFailure {
    QWidget* control = nullptr;
    std::string message;
};

class SettingsPage : public QWidget {
    Q_OBJECT

  public:
    SettingsPage(const SettingsRecords& records, QWidget* parent);

    // Fills the controls from the records; Apply stays as it is.
    void Load();
    // The first text that cannot be stored, in creation order.
    std::optional<SettingCheckFailure> Check() const;
    void Store();

    const std::vector<SettingBinding>& bindings() const { return bindings_; }
    const std::vector<QWidget*>& creation_order() const { return order_; }

  signals:
    // A user's change: a bound control's or one of the page's own.
    void changed();

  protected:
    virtual void LoadExtra() {}
    virtual void StoreExtra() {}
    const SettingsRecords& records() const { return records_; }
    bool loading() const { return loading_; }

    // Building, in creation order. Controls go into the current group, on the current line.
    QGroupBox* Group(int text);
    void Line();
    void EndLine();  // pushes the line's controls to the left
    QLabel* Label(int text);
    QPushButton* Button(int text);
    QCheckBox* Check(int text, const char* key, uint8_t dependents = 0);
    QLineEdit* TextEdit(const char* key);
    QLineEdit* IntegerEdit(const char* key, uint8_t flags = 0);
    QComboBox* Choice(int items, const char* key);
    // A control of the page's own handling, counted in the creation order.
    void Own(QWidget* control);
    void Stretch();
    // Repeats changed() for a user's edit, not for what loading shows.
    void NotifyChange();

  private:
    void Add(QWidget* control);
    void Bind(QWidget* control, BindKind kind, uint8_t flags, uint8_t dependents, const char* key);
    void EnableDependents(const QWidget* box, bool on);

    SettingsRecords records_;
    QVBoxLayout* page_layout_ = nullptr;
    QVBoxLayout* group_layout_ = nullptr;
    QHBoxLayout* line_ = nullptr;
    QLabel* pending_label_ = nullptr;
    std::vector<QWidget*> order_;
    std::vector<SettingBinding> bindings_;
    bool loading_ = false;
};

}  // namespace kv
