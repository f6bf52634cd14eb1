#include "settings/settings_file.h"

#include <cstring>

#include "os/file.h"
#include "settings/bencoded_file.h"
#include "settings/setting_text_check.h"
#include "util/log_store.h"

namespace kv {
namespace {

constexpr char kSettingsFileName[] = "settings.dat";

const BValue* FindOfKind(const BValue& dict, const char* key, BKind kind) {
    const BValue* value = BDictFind(dict, key);
    return value && value->kind() == kind ? value : nullptr;
}

void LoadRow(const SettingDef& row, const BValue& dict, const SettingsRecords& records) {
    SettingField field = row.field(records);
    const BValue* stored_string = FindOfKind(dict, row.key, BKind::kString);
    switch (row.type()) {
        case SettingType::kText:
            if (stored_string) {
                *std::get<std::string*>(field) = stored_string->string();
            } else {
                *std::get<std::string*>(field) = row.def_text ? row.def_text : "";
            }
            break;
        case SettingType::kBytes: {
            // A block of the wrong size keeps what the record already holds.
            auto block = std::get<std::span<uint8_t>>(field);
            if (stored_string && stored_string->string().size() == block.size()) {
                std::memcpy(block.data(), stored_string->string().data(), block.size());
            }
            break;
        }
        case SettingType::kBlob:
            if (stored_string) *std::get<std::string*>(field) = stored_string->string();
            break;
        case SettingType::kInt32:
        case SettingType::kByte:
        case SettingType::kBool:
        case SettingType::kInt64: {
            const BValue* stored = FindOfKind(dict, row.key, BKind::kInteger);
            int64_t value = stored ? stored->integer() : row.def;
            if ((row.extra & kSettingZeroMeansDefault) && value == 0) value = row.def;
            // A row with a range takes its default for a value outside it, as --set and the
            // preferences refuse it (a hand-edited max_active_downloads of -1 would queue every
            // torrent for good); the other rows keep the low bits of what was stored.
            if (row.min <= row.max && !SettingValueAccepted(row, value)) {
                LogLine("settings.dat: %s = %Ld is out of range; using %d", row.key, value,
                        row.def);
                value = row.def;
            }
            SettingPutInt(field, value);
            break;
        }
    }
}

void SaveRow(const SettingDef& row, BValue& dict, const SettingsRecords& records) {
    SettingField field = row.field(records);
    switch (row.type()) {
        case SettingType::kText:
        case SettingType::kBlob:
            BSetString(BDictSet(dict, row.key), *std::get<std::string*>(field));
            break;
        case SettingType::kBytes: {
            auto block = std::get<std::span<uint8_t>>(field);
            BSetString(BDictSet(dict, row.key),
                       std::string(reinterpret_cast<const char*>(block.data()), block.size()));
            break;
        }
        case SettingType::kInt32:
        case SettingType::kByte:
        case SettingType::kBool:
            // Values at their default stay out of the file, so a later default change applies.
            if (!SettingIsDefault(row, records)) {
                BSetInt64(BDictSet(dict, row.key), SettingGetInt(field));
            }
            break;
        case SettingType::kInt64:
            BSetInt64(BDictSet(dict, row.key), SettingGetInt(field));
            break;
    }
}

}  // namespace

std::string SettingsFilePath(const std::string& settings_dir) {
    return settings_dir + kSettingsFileName;
}

void SettingsFromBValue(const BValue& dict, const SettingsRecords& records) {
    static const BValue kEmpty = [] {
        BValue empty;
        BMakeDict(empty);
        return empty;
    }();
    const BValue& source = dict.IsDict() ? dict : kEmpty;
    for (uint16_t t = 0; t < kSettingTableCount; ++t) {
        for (const SettingDef& row : SettingTable(t))
            LoadRow(row, source, records);
    }
}

BValue SettingsToBValue(const SettingsRecords& records) {
    BValue dict;
    BMakeDict(dict);
    for (uint16_t t = 0; t < kSettingTableCount; ++t) {
        for (const SettingDef& row : SettingTable(t))
            SaveRow(row, dict, records);
    }
    return dict;
}

BValue DecodeSettingsBytes(std::string_view bytes, bool* complete) {
    // Every entry in front of the damage is kept: key and value are decoded one at a time,
    // in file order, and the first one that does not decode ends the salvage.
    return DecodeDictionarySalvaging(bytes, 1, complete);
}

SettingsFileState SettingsLoad(const std::string& settings_dir, const SettingsRecords& records) {
    const std::string path = SettingsFilePath(settings_dir);
    auto bytes = ReadFileRetrying(path);
    if (!bytes) {
        SettingsFromBValue(BValue(), records);
        return SettingsFileState::kMissing;
    }
    bool complete = false;
    BValue dict = DecodeSettingsBytes(*bytes, &complete);
    if (!complete && !bytes->empty()) {
        // The next save replaces settings.dat; keep the damaged original for the person who
        // wants to look at it or mend it.
        (void)FileWriteAll(path + kDamagedFileSuffix, *bytes);
    }
    SettingsFromBValue(dict, records);
    return complete ? SettingsFileState::kLoaded : SettingsFileState::kDamaged;
}

bool SettingsSave(const std::string& settings_dir, const SettingsRecords& records) {
    return BSaveFile(SettingsToBValue(records), SettingsFilePath(settings_dir));
}

}  // namespace kv
