// Settings records of a test's own, bound the way the program binds its globals, and helpers
// that treat every table row alike.
#pragma once

#include <map>
#include <string>

#include "settings/setting_tables.h"

namespace kv::test {

struct TestRecords {
    Settings main;
    EngineConfig engine;
    DiskConfig disk;
    SettingsRecords records{main, engine, disk};
};

// Every row's value as comparable text, keyed by the row's key.
inline std::map<std::string, std::string> Snapshot(const SettingsRecords& records) {
    std::map<std::string, std::string> values;
    for (uint16_t t = 0; t < kSettingTableCount; ++t) {
        for (const SettingDef& row : SettingTable(t)) {
            SettingField field = row.field(records);
            std::string value;
            if (auto* text = std::get_if<std::string*>(&field)) {
                value = **text;
            } else if (auto* block = std::get_if<std::span<uint8_t>>(&field)) {
                value.assign(reinterpret_cast<const char*>(block->data()), block->size());
            } else {
                value = std::to_string(SettingGetInt(field));
            }
            values[row.key] = value;
        }
    }
    return values;
}

}  // namespace kv::test
