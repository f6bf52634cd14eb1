// The settings tables: one SettingDef row per stored setting, naming its key, type, flags and
// default and where its value lives. Everything generic about settings (defaults, loading,
// saving, the Advanced Options list, text editing) walks these rows; nothing else lists keys.
//
// Three tables, each bound to one record: main -> Settings, engine -> EngineConfig,
// disk -> DiskConfig. A row is addressed from outside by a SettingRow: the table's number in
// the high 16 bits and the row's index within its table in the low 16 bits.
//
// Threads: the tables are constant. Reading or writing through a row follows the rules of the
// record it lands in (see the record headers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "os/relaxed_atomic.h"
#include "settings/disk_config.h"
#include "settings/engine_config.h"
#include "settings/settings.h"

namespace kv {

// The low four bits of a row's type byte. Other values are skipped by every generic operation.
enum class SettingType : uint8_t {
    kText = 0,   // std::string; a string in the file
    kInt32 = 1,  // int32_t; an integer
    kByte = 2,   // uint8_t; an integer
    kBool = 3,   // uint8_t holding 0 or 1; an integer 0 or 1
    kBytes = 4,  // a fixed-size block; a string of exactly that size
    kBlob = 5,   // std::string of any length; a string
    kInt64 = 6,  // int64_t; an integer
};

// The high four bits of the type byte.
inline constexpr uint8_t kSettingTypeMask = 0x0F;
inline constexpr uint8_t kSettingListed = 0x80;           // shown on the Advanced Options page
inline constexpr uint8_t kSettingListedWithShift = 0x40;  // shown there only with Shift held

// The extra byte: the block size of a bytes row; for integer rows bit 0 means that a stored 0
// stands for the default; for text rows bit 1 means the text is a dotted IPv4 address or empty
// (anything else reads as no address).
inline constexpr uint8_t kSettingZeroMeansDefault = 0x01;
inline constexpr uint8_t kSettingAddressText = 0x02;
// For text rows, bit 2: the text is an http:// address that passes the URL check, or empty.
inline constexpr uint8_t kSettingHttpUrlText = 0x04;

// The three records the tables describe, by reference. The program uses ProcessSettings();
// tests bind records of their own.
struct SettingsRecords {
    Settings& main;
    EngineConfig& engine;
    DiskConfig& disk;
};
SettingsRecords ProcessSettings();

// Where one row's value lives inside the bound records.
using SettingField =
    std::variant<std::string*, uint8_t*, int32_t*, int64_t*, RelaxedAtomic<uint8_t>*,
                 RelaxedAtomic<int32_t>*, std::span<uint8_t>>;

struct SettingDef {
    const char* key = nullptr;
    uint8_t type_flags = 0;
    uint8_t extra = 0;
    int32_t def = 0;                 // integer rows; sign-extended for int64 rows
    const char* def_text = nullptr;  // text rows; null stands for empty
    int32_t min = 1;                 // when min <= max, the values an integer row may take;
    int32_t max = 0;                 // others read and are set as the default
    SettingField (*field)(const SettingsRecords&) = nullptr;

    constexpr SettingType type() const { return SettingType(type_flags & kSettingTypeMask); }
    constexpr uint8_t flags() const { return type_flags & ~kSettingTypeMask; }
    constexpr bool IsInteger() const {
        return type() == SettingType::kInt32 || type() == SettingType::kByte ||
               type() == SettingType::kBool || type() == SettingType::kInt64;
    }
    constexpr bool InRange(int64_t value) const {
        return min > max || (value >= min && value <= max);
    }

    // Modifiers used to write the tables.
    constexpr SettingDef Listed() const { return WithFlags(kSettingListed); }
    constexpr SettingDef ListedWithShift() const { return WithFlags(kSettingListedWithShift); }
    constexpr SettingDef ZeroMeansDefault() const {
        SettingDef row = *this;
        row.extra |= kSettingZeroMeansDefault;
        return row;
    }
    constexpr SettingDef AddressText() const {
        SettingDef row = *this;
        row.extra |= kSettingAddressText;
        return row;
    }
    constexpr SettingDef HttpUrlText() const {
        SettingDef row = *this;
        row.extra |= kSettingHttpUrlText;
        return row;
    }
    constexpr SettingDef Range(int32_t lo, int32_t hi) const {
        SettingDef row = *this;
        row.min = lo;
        row.max = hi;
        return row;
    }

  private:
    constexpr SettingDef WithFlags(uint8_t flags) const {
        SettingDef row = *this;
        row.type_flags |= flags;
        return row;
    }
};

// Table numbers.
inline constexpr uint16_t kMainSettingTable = 0;
inline constexpr uint16_t kEngineSettingTable = 1;
inline constexpr uint16_t kDiskSettingTable = 2;
inline constexpr uint16_t kSettingTableCount = 3;

// The rows of one table (empty for an unknown number).
std::span<const SettingDef> SettingTable(uint16_t table);

using SettingRow = uint32_t;
constexpr SettingRow MakeSettingRow(uint16_t table, uint16_t index) {
    return (SettingRow(table) << 16) | index;
}

// The row an identifier names, or null.
const SettingDef* SettingRowDef(SettingRow row);

// The row with the key, searched in table order.
std::optional<SettingRow> FindSettingRow(std::string_view key);

// --- Reading and writing one row's value ---

// An integer row's value (byte and bool rows zero-extended, int32 sign-extended).
int64_t SettingGetInt(const SettingField& field);

// Stores the low byte, the low 32 bits or all 64 bits, as the field holds.
void SettingPutInt(const SettingField& field, int64_t value);

// Sets the row to its default: the default number or text, zeros for a bytes block, empty for
// a blob.
void SettingReset(const SettingDef& row, const SettingsRecords& records);

// True when the value equals the row's default (bytes and blob rows compare with zeros and
// with empty).
bool SettingIsDefault(const SettingDef& row, const SettingsRecords& records);

}  // namespace kv
