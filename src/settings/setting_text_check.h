// Whether a value or a text is one a setting can take, judged from its row in the settings
// tables: the row's type (and range, when it has one) for integer rows, the address form for
// address rows. Used where people type values for keys (the terminal program's --set), so a
// value the row cannot hold is refused with the form it takes instead of being stored as a
// default, and where values are read back (the settings file).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/setting_tables.h"

namespace kv {

// True when an integer row can hold the value: within its type (0 or 1, a byte, 32 or 64 bits)
// and within the row's own range when it has one. The one check of a value from outside:
// --set, the settings file, the preferences.
bool SettingValueAccepted(const SettingDef& row, int64_t value);

// True when the text sets the row to exactly what it says: an integer row takes a C integer
// (decimal, 0x hexadecimal, a leading 0 octal, an optional sign; the whole text, nothing
// around it) within its type and range; an address row a dotted IPv4 address or nothing; any
// other text row any text. Bytes and blob rows take no text.
bool SettingTextAccepted(const SettingDef& row, std::string_view text);

// What the row takes, for a message: "a whole number from 1 to 65535", "0 or 1", "a dotted
// IPv4 address (a.b.c.d) or nothing", "any text", "no value from the command line".
std::string SettingAcceptedForm(const SettingDef& row);

}  // namespace kv
