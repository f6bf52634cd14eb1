// The operations behind the "Advanced Options" page: which rows it lists, each value as text,
// and editing a value through text, a number or a reset.
//
// Threads: the user-interface thread. Edits land in the records at once; they reach the file
// with the next SettingsSave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/setting_tables.h"

namespace kv {

// The identifiers of every listed row: main table first, then engine, then disk, each in table
// order. Rows flagged kSettingListed always; with Shift also rows flagged
// kSettingListedWithShift.
std::vector<SettingRow> AdvancedSettingRows(bool with_shift);

// The value as display text: text rows their text, int32 and byte rows the decimal number,
// bool rows "true" or "false". Unless plain, a value that differs from the row's default gets
// a leading '*'. Other types (and unknown rows) give an empty text.
std::string SettingText(SettingRow row, bool plain,
                        const SettingsRecords& records = ProcessSettings());

// The Reset button's request.
struct SettingResetRequest {};
inline constexpr SettingResetRequest kSettingReset{};

// Sets a row from the Advanced page. A text is read as a C integer (decimal, "0x" hexadecimal,
// a leading 0 octal, an optional sign) unless the row holds text, which takes a copy; a number
// (the True and False buttons give 1 and 0) is stored as it is; a reset request sets the
// default. Integer rows keep the low byte (byte and bool rows), the low 32 bits (int32) or all
// 64 bits. A number outside the values a row may take (SettingDef::InRange) sets the default
// instead. False only for an unknown row.
bool SettingSetText(SettingRow row, std::string_view text,
                    const SettingsRecords& records = ProcessSettings());
bool SettingSetText(SettingRow row, int64_t number,
                    const SettingsRecords& records = ProcessSettings());
bool SettingSetText(SettingRow row, SettingResetRequest,
                    const SettingsRecords& records = ProcessSettings());

// 0 or 1 for a bool row, -1 for any other row.
int SettingBool(SettingRow row, const SettingsRecords& records = ProcessSettings());

}  // namespace kv
