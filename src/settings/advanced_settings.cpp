/*
 * Implements the Advanced Options operations over the setting tables. Rows are addressed by
 * SettingRow, and the stored value is reached through SettingDef::field, which gives either a
 * string pointer or an integer field. Numbers and parsed text for non-text rows all pass through
 * PutNumber, which does the range check and falls back to the default. Text rows take text
 * unchanged.
 */
#include "settings/advanced_settings.h"

#include <cstdlib>
#include <string>

#include "settings/setting_text_check.h"

namespace kv {
namespace {

// Stores a number in an integer row; text rows take its decimal text.
void PutNumber(const SettingDef& def, const SettingsRecords& records, int64_t number) {
    // A number set on a text row becomes its decimal text, so 42 is stored as "42".
    if (def.type() == SettingType::kText) {
        *std::get<std::string*>(def.field(records)) = std::to_string(number);
        return;
    }
    // Rows that are neither text nor integer are left untouched.
    if (!def.IsInteger()) return;
    // A value the rest of the program would use as an index or enum must stay in range.
    if (def.min <= def.max && !SettingValueAccepted(def, number)) number = def.def;
    SettingPutInt(def.field(records), number);
}

}  // namespace

std::vector<SettingRow> AdvancedSettingRows(bool with_shift) {
    // A row is listed when its flags share any bit with wanted, so without Shift only
    // kSettingListed rows appear.
    const uint8_t wanted = kSettingListed | (with_shift ? kSettingListedWithShift : 0);
    std::vector<SettingRow> rows;
    for (uint16_t t = 0; t < kSettingTableCount; ++t) {
        auto table = SettingTable(t);
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].flags() & wanted) rows.push_back(MakeSettingRow(t, uint16_t(i)));
        }
    }
    return rows;
}

std::string SettingText(SettingRow row, bool plain, const SettingsRecords& records) {
    const SettingDef* def = SettingRowDef(row);
    if (!def) return {};
    SettingField field = def->field(records);
    std::string text;
    switch (def->type()) {
        case SettingType::kText:
            text = *std::get<std::string*>(field);
            break;
        case SettingType::kInt32:
        case SettingType::kByte:
            text = std::to_string(SettingGetInt(field));
            break;
        case SettingType::kBool:
            text = SettingGetInt(field) != 0 ? "true" : "false";
            break;
        // Other types give empty text, even when plain is false.
        default:
            return {};
    }
    // The '*' goes in front, so a changed bool shows as "*true".
    if (!plain && !SettingIsDefault(*def, records)) text.insert(0, 1, '*');
    return text;
}

bool SettingSetText(SettingRow row, std::string_view text, const SettingsRecords& records) {
    const SettingDef* def = SettingRowDef(row);
    if (!def) return false;
    if (def->type() == SettingType::kText) {
        *std::get<std::string*>(def->field(records)) = std::string(text);
        return true;
    }
    // strtoll with base 0 reads exactly the C forms: sign, decimal, 0x hexadecimal, 0 octal.
    const std::string terminated(text);
    PutNumber(*def, records, std::strtoll(terminated.c_str(), nullptr, 0));
    return true;
}

bool SettingSetText(SettingRow row, int64_t number, const SettingsRecords& records) {
    const SettingDef* def = SettingRowDef(row);
    if (!def) return false;
    PutNumber(*def, records, number);
    return true;
}

bool SettingSetText(SettingRow row, SettingResetRequest, const SettingsRecords& records) {
    const SettingDef* def = SettingRowDef(row);
    if (!def) return false;
    SettingReset(*def, records);
    return true;
}

int SettingBool(SettingRow row, const SettingsRecords& records) {
    const SettingDef* def = SettingRowDef(row);
    // Returning -1 lets a caller tell a non-bool row apart from false.
    if (!def || def->type() != SettingType::kBool) return -1;
    return SettingGetInt(def->field(records)) != 0 ? 1 : 0;
}

}  // namespace kv
