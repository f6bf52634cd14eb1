/*
 * Builds the three constant settings tables at compile time and provides the generic operations on
 * their rows. Each row comes from a builder templated on a pointer to member, which checks the
 * member's C++ type, records the setting type and stores a function that takes a SettingsRecords
 * bundle and returns that member's address as a SettingField. Rows are addressed by table number
 * and index, or found by key. Reading, writing, resetting and default-checking a value all go
 * through that stored function and a std::visit or std::get on the variant it returns.
 */
#include "settings/setting_tables.h"

#include <array>
#include <cstring>
#include <type_traits>

namespace kv {
namespace {

// --- Building rows --------------------------------------------------------------------------
// Each builder takes the field as a pointer to member, so a row can only name a field of the
// matching C++ type, and the record it lands in follows from the member's class.

template <class C>
C& RecordOf(const SettingsRecords& records);
// The primary template has no definition, so a row naming a member of any class other than these
// three fails to link. The bundle is const, but its members are references, so the records they
// refer to stay writable.
template <>
Settings& RecordOf<Settings>(const SettingsRecords& records) {
    return records.main;
}
template <>
EngineConfig& RecordOf<EngineConfig>(const SettingsRecords& records) {
    return records.engine;
}
template <>
DiskConfig& RecordOf<DiskConfig>(const SettingsRecords& records) {
    return records.disk;
}

// Declared only and used inside decltype, so they are never called. They deduce C and T from a
// pointer to member; &E::diskio_flush_files gives EngineConfig and RelaxedAtomic<uint8_t> once
// remove_pointer strips the returned pointer.
template <class C, class T>
C* MemberClassOf(T C::*);
template <class C, class T>
T* MemberTypeOf(T C::*);
template <auto M>
using MemberClass = std::remove_pointer_t<decltype(MemberClassOf(M))>;
template <auto M>
using MemberType = std::remove_pointer_t<decltype(MemberTypeOf(M))>;

// Zero for every type except std::array<uint8_t, N>, which gives N. This tells a bytes block apart
// from other fields and also supplies its size.
template <class T>
struct ByteBlockSize : std::integral_constant<size_t, 0> {};
template <size_t N>
struct ByteBlockSize<std::array<uint8_t, N>> : std::integral_constant<size_t, N> {};

// Resolves the member inside the bound record. An array becomes a span over all N bytes, and
// anything else becomes a plain pointer, which must match one of SettingField's alternatives or
// the return does not compile. Each row stores this instantiation's address as its field function.
template <auto M>
SettingField FieldOf(const SettingsRecords& records) {
    auto& value = RecordOf<MemberClass<M>>(records).*M;
    if constexpr (ByteBlockSize<MemberType<M>>::value > 0) {
        return std::span<uint8_t>(value);
    } else {
        return &value;
    }
}

// Fold over Allowed: true when the member's type is exactly one of them.
template <auto M, class... Allowed>
constexpr bool kMemberIs = (std::is_same_v<MemberType<M>, Allowed> || ...);

// Fields follow SettingDef's declaration order. min 1 and max 0 leave the row unranged (InRange
// accepts anything while min > max) until Range() replaces them.
template <auto M>
consteval SettingDef MakeRow(const char* key, SettingType type, int32_t def,
                             const char* def_text = nullptr, uint8_t extra = 0) {
    return SettingDef{key, uint8_t(type), extra, def, def_text, 1, 0, &FieldOf<M>};
}

template <auto M>
consteval SettingDef Text(const char* key, const char* def = nullptr) {
    // A null default is read as empty text by SettingReset and SettingIsDefault.
    static_assert(kMemberIs<M, std::string>);
    return MakeRow<M>(key, SettingType::kText, 0, def);
}
template <auto M>
consteval SettingDef Int32(const char* key, int32_t def) {
    // Both the plain type and its relaxed atomic are accepted, because Settings and the config
    // records store integers differently.
    static_assert(kMemberIs<M, int32_t, RelaxedAtomic<int32_t>>);
    return MakeRow<M>(key, SettingType::kInt32, def);
}
template <auto M>
consteval SettingDef Byte(const char* key, uint8_t def) {
    static_assert(kMemberIs<M, uint8_t, RelaxedAtomic<uint8_t>>);
    return MakeRow<M>(key, SettingType::kByte, def);
}
template <auto M>
consteval SettingDef Bool(const char* key, bool def) {
    // The default is stored as 0 or 1 in the integer def field.
    static_assert(kMemberIs<M, uint8_t, RelaxedAtomic<uint8_t>>);
    return MakeRow<M>(key, SettingType::kBool, def ? 1 : 0);
}
template <auto M>
consteval SettingDef Bytes(const char* key) {
    // The block size travels in the extra byte, hence the ceiling of 255; a std::array<uint8_t,
    // 16> gives extra 16.
    constexpr size_t kSize = ByteBlockSize<MemberType<M>>::value;
    static_assert(kSize > 0 && kSize <= 255, "a bytes row is a std::array<uint8_t, 1-255>");
    return MakeRow<M>(key, SettingType::kBytes, 0, nullptr, uint8_t(kSize));
}
template <auto M>
consteval SettingDef Blob(const char* key) {
    static_assert(kMemberIs<M, std::string>);
    return MakeRow<M>(key, SettingType::kBlob, 0);
}
template <auto M>
consteval SettingDef Int64(const char* key, int32_t def) {
    static_assert(kMemberIs<M, int64_t>);
    return MakeRow<M>(key, SettingType::kInt64, def);
}

// --- The tables -----------------------------------------------------------------------------

// The ranges of counts, rates and times. A negative count would leave the queue or the
// connection step with nothing to start and no word why; the upper ends keep each value in
// what the program multiplies it into. Rows where a stored 0 stands for the default start at
// 1: the 0 never reaches the record.
constexpr int32_t kMaxInt32 = 0x7FFFFFFF;
constexpr int32_t kMaxCount = 65535;               // connections and active torrents
constexpr int32_t kMaxSlots = 1000;                // upload slots per torrent
// 2147483647 / 1024 = 2097151, and 2097151 * 1024 = 2147482624 still fits a signed 32-bit rate.
constexpr int32_t kMaxRateKiB = kMaxInt32 / 1024;  // kB/s, times 1024 into a 32-bit rate
constexpr int32_t kMaxPerMille = 100000;           // queue hysteresis, per mille
constexpr int32_t kMaxDiskDelayMs = 10000;         // the disk thread's pause between batches
// 1 << 20 = 1048576 KiB.
constexpr int32_t kMaxWriteQueueKiB = 1 << 20;     // queued writes, KiB (1 GiB)

using S = Settings;

// A row's identifier is its index here, so inserting or reordering rows renumbers every row after
// that point. FindSettingRow returns the first row with a matching key.
constexpr SettingDef kMainRows[] = {
    Byte<&S::torrents_start_stopped>("torrents_start_stopped", 0),
    Byte<&S::confirm_when_deleting>("confirm_when_deleting", 1),
    Byte<&S::confirm_exit>("confirm_exit", 1),
    Byte<&S::close_to_tray>("close_to_tray", 0),
    Byte<&S::minimize_to_tray>("minimize_to_tray", 1),
    Bool<&S::show_in_tray>("show_in_tray", true).Listed(),
    Bool<&S::tray_single_click>("tray_single_click", false).Listed(),
    Byte<&S::activate_on_file>("activate_on_file", 1),
    Byte<&S::update_gui_every>("update_gui_every", kDefaultUpdateGuiEvery)
        .Range(0, kMaxUpdateGuiEvery),
    Byte<&S::check_assoc_on_start>("check_assoc_on_start", 1),
    Byte<&S::reload_freq>("reload_freq", 0),
    Int32<&S::bind_port>("bind_port", kDefaultBindPort).Range(1, 65535),
    Text<&S::bind_ip>("bind_ip").AddressText(),
    Text<&S::tracker_ip>("tracker_ip").AddressText(),
    Byte<&S::dir_active_download_flag>("dir_active_download_flag", 0),
    Byte<&S::dir_torrent_files_flag>("dir_torrent_files_flag", 0),
    Byte<&S::dir_completed_download_flag>("dir_completed_download_flag", 0),
    Byte<&S::dir_completed_torrents_flag>("dir_completed_torrents_flag", 0),
    Text<&S::dir_active_download>("dir_active_download"),
    Text<&S::dir_torrent_files>("dir_torrent_files"),
    Text<&S::dir_completed_download>("dir_completed_download"),
    Text<&S::dir_completed_torrents>("dir_completed_torrents"),
    Text<&S::dir_last>("dir_last"),
    Int32<&S::max_dl_rate>("max_dl_rate", 0).Range(0, kMaxRateKiB),
    Int32<&S::max_ul_rate>("max_ul_rate", 0).Range(0, kMaxRateKiB),
    Int32<&S::ul_slots_per_torrent>("ul_slots_per_torrent", 4).Range(0, kMaxSlots),
    Int32<&S::conns_per_torrent>("conns_per_torrent", 50).ZeroMeansDefault().Range(1, kMaxCount),
    Int32<&S::conns_globally>("conns_globally", 200).ZeroMeansDefault().Range(1, kMaxCount),
    Int32<&S::max_active_torrent>("max_active_torrent", 8).ZeroMeansDefault().Range(1, kMaxCount),
    Int32<&S::max_active_downloads>("max_active_downloads", 5)
        .ZeroMeansDefault()
        .Range(1, kMaxCount),
    Int32<&S::seed_prio_limitul>("seed_prio_limitul", 4).Range(0, kMaxRateKiB),
    Byte<&S::seed_prio_limitul_flag>("seed_prio_limitul_flag", 0),
    Byte<&S::seeds_prioritized>("seeds_prioritized", 0),
    Int32<&S::seed_ratio>("seed_ratio", 1500).Range(0, kMaxInt32),
    Int32<&S::seed_time>("seed_time", 0).Range(0, kMaxInt32),
    Byte<&S::tipofday_mode>("tipofday_mode", 0),
    Int32<&S::cur_tip>("cur_tip", 0),
    Byte<&S::move_if_defdir>("move_if_defdir", 1),
    Bytes<&S::mainwnd>("mainwnd"),
    Int32<&S::mainwnd_split>("mainwnd_split", 100),
    Byte<&S::resolve_peerips>("resolve_peerips", 1),
    Byte<&S::check_update>("check_update", 1),
    Byte<&S::upnp>("upnp", 1),
    Blob<&S::lv_overview>("lv_overview"),
    Blob<&S::lv_tracker>("lv_tracker"),
    Blob<&S::lv_piece>("lv_piece"),
    Blob<&S::lv_peers>("lv_peers"),
    Blob<&S::lv_files>("lv_files"),
    Int32<&S::dw>("dw", 0),
    Int64<&S::tu>("tu", 0),
    Int64<&S::td>("td", 0),
    Int32<&S::fd>("fd", 0),
    Int64<&S::rt>("rt", 0),
    Int32<&S::st>("st", 0),
    Bytes<&S::gu>("gu"),
    Text<&S::k>("k"),
    Byte<&S::sched_enable>("sched_enable", 0),
    Int32<&S::sched_ul_rate>("sched_ul_rate", 0).Range(0, kMaxRateKiB),
    Int32<&S::sched_dl_rate>("sched_dl_rate", 0).Range(0, kMaxRateKiB),
    Bytes<&S::sched_table>("sched_table"),
    Byte<&S::enable_scrape>("enable_scrape", 1),
    Byte<&S::show_toolbar>("show_toolbar", 1),
    Byte<&S::show_details>("show_details", 1),
    Byte<&S::show_status>("show_status", 1),
    Byte<&S::rand_port_on_start>("rand_port_on_start", 0),
    Byte<&S::limit_less>("limit_less", 0),
    Int32<&S::limit_less_ul>("limit_less_ul", 0).Range(0, kMaxRateKiB),
    Int32<&S::limit_less_dl>("limit_less_dl", 0).Range(0, kMaxRateKiB),
    Byte<&S::prealloc_space>("prealloc_space", 0),
    Int32<&S::language>("language", -1),
    Byte<&S::autostart>("autostart", 0),
    Bool<&S::net_low_cpu>("net.low_cpu", true).Listed(),
    Bool<&S::bt_slow_connect>("bt.slow_connect", true).Listed(),
    Byte<&S::dir_autoload_flag>("dir_autoload_flag", 0),
    Byte<&S::dir_autoload_delete>("dir_autoload_delete", 0),
    Text<&S::dir_autoload>("dir_autoload"),
    Bool<&S::notify_complete>("notify_complete", true),
    Bool<&S::extra_ulslots>("extra_ulslots", true),
    Byte<&S::proxy_type>("proxy_type", 0).Range(0, kMaxProxyType),
    Text<&S::proxy>("proxy"),
    Bool<&S::ipfilter>("ipfilter", true).Listed(),
    Text<&S::search_list>("search_list", kDefaultSearchList),
    Int32<&S::search_list_sel>("search_list_sel", 0),
    Text<&S::update_server>("update_server").HttpUrlText(),
    Text<&S::update_key>("update_key"),
    Text<&S::crash_server>("crash_server").HttpUrlText(),
};
// Pins the row count, so an added or removed row must be acknowledged here as well.
static_assert(std::size(kMainRows) == 86);

using E = EngineConfig;

// Keys with dots map to fields with underscores. These rows cover the seven fields at the head of
// EngineConfig; the derived fields after them have no rows.
constexpr SettingDef kEngineRows[] = {
    Bool<&E::queue_dont_count_slow_dl>("queue.dont_count_slow_dl", true).Listed(),
    Bool<&E::queue_dont_count_slow_ul>("queue.dont_count_slow_ul", true).Listed(),
    Bool<&E::peer_lazy_bitfield>("peer.lazy_bitfield", false).Listed(),
    Int32<&E::queue_start_hysteresis>("queue.start_hysteresis", 500)
        .ListedWithShift()
        .Range(0, kMaxPerMille),
    Byte<&E::bt_extra_ul_rand>("bt.extra_ul_rand", 96).ListedWithShift(),
    Byte<&E::bt_extra_ul_max>("bt.extra_ul_max", 5).ListedWithShift(),
    Bool<&E::diskio_flush_files>("diskio.flush_files", false).Listed(),
};
// Seven rows, one per table field of EngineConfig.
static_assert(std::size(kEngineRows) == 7);

using D = DiskConfig;

constexpr SettingDef kDiskRows[] = {
    Bool<&D::diskio_sparse_files>("diskio.sparse_files", false).Listed(),
    Int32<&D::diskio_delay>("diskio.delay", 500).Listed().Range(0, kMaxDiskDelayMs),
    Int32<&D::diskio_write_queue_size>("diskio.write_queue_size", 1000)
        .Listed()
        .Range(0, kMaxWriteQueueKiB),
    Bool<&D::diskio_use_partfile>("diskio.use_partfile", true).Listed(),
};
// One row per field of DiskConfig.
static_assert(std::size(kDiskRows) == 4);

// The position of each table must equal its number in the header: main 0, engine 1, disk 2.
constexpr std::array<std::span<const SettingDef>, kSettingTableCount> kTables = {
    kMainRows, kEngineRows, kDiskRows};

// Merges several lambdas into one visitor whose call operators overload each other. The deduction
// guide below lets the brace form deduce the lambda types.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Binds the process-wide records g_settings, g_engine_config and g_disk_config.
SettingsRecords ProcessSettings() {
    return {g_settings, g_engine_config, g_disk_config};
}

std::span<const SettingDef> SettingTable(uint16_t table) {
    // An unknown table number gives an empty span, so callers loop zero times and SettingRowDef
    // returns null.
    return table < kTables.size() ? kTables[table] : std::span<const SettingDef>();
}

const SettingDef* SettingRowDef(SettingRow row) {
    // Row 0x00010003 splits into table 1 and index 3, which is queue.start_hysteresis in
    // kEngineRows.
    auto rows = SettingTable(uint16_t(row >> 16));
    size_t index = row & 0xFFFF;
    return index < rows.size() ? &rows[index] : nullptr;
}

// Linear scan over every table in table order. If a key appeared in two tables, the earlier
// table's row would win.
std::optional<SettingRow> FindSettingRow(std::string_view key) {
    for (uint16_t t = 0; t < kSettingTableCount; ++t) {
        auto rows = SettingTable(t);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (key == rows[i].key) return MakeSettingRow(t, uint16_t(i));
        }
    }
    return std::nullopt;
}

int64_t SettingGetInt(const SettingField& field) {
    // Text and bytes fields read as 0. The generic lambda covers every integer alternative, plain
    // or atomic, so a uint8_t is zero-extended and an int32_t sign-extended.
    return std::visit(Overloaded{
                          [](std::string*) -> int64_t { return 0; },
                          [](std::span<uint8_t>) -> int64_t { return 0; },
                          [](const auto* value) -> int64_t { return int64_t(*value); },
                      },
                      field);
}

// Text and bytes fields ignore the call. Narrower fields keep only the low bits: 300 stored into a
// byte gives 44, and -1 passes through uint32_t as 0xFFFFFFFF, landing in an int32 as -1.
void SettingPutInt(const SettingField& field, int64_t value) {
    std::visit(Overloaded{
                   [](std::string*) {},
                   [](std::span<uint8_t>) {},
                   [value](uint8_t* p) { *p = uint8_t(value); },
                   [value](int32_t* p) { *p = int32_t(uint32_t(value)); },
                   [value](int64_t* p) { *p = value; },
                   [value](RelaxedAtomic<uint8_t>* p) { *p = uint8_t(value); },
                   [value](RelaxedAtomic<int32_t>* p) { *p = int32_t(uint32_t(value)); },
               },
               field);
}

// The builders' static_asserts pair each setting type with a matching field, so the std::get calls
// below find their alternative. A type value outside the enum matches no case and leaves the field
// untouched.
void SettingReset(const SettingDef& row, const SettingsRecords& records) {
    SettingField field = row.field(records);
    switch (row.type()) {
        case SettingType::kText:
            *std::get<std::string*>(field) = row.def_text ? row.def_text : "";
            break;
        case SettingType::kBlob:
            std::get<std::string*>(field)->clear();
            break;
        case SettingType::kBytes: {
            auto block = std::get<std::span<uint8_t>>(field);
            // Zeroes the whole block, whatever its size.
            std::memset(block.data(), 0, block.size());
            break;
        }
        case SettingType::kInt32:
        case SettingType::kByte:
        case SettingType::kBool:
        case SettingType::kInt64:
            // row.def is widened to int64_t with its sign, so an int64 row receives the full
            // default and narrower rows take its low bits.
            SettingPutInt(field, row.def);
            break;
    }
}

bool SettingIsDefault(const SettingDef& row, const SettingsRecords& records) {
    SettingField field = row.field(records);
    switch (row.type()) {
        case SettingType::kText:
            return *std::get<std::string*>(field) == (row.def_text ? row.def_text : "");
        case SettingType::kBlob:
            return std::get<std::string*>(field)->empty();
        case SettingType::kBytes: {
            auto block = std::get<std::span<uint8_t>>(field);
            for (uint8_t b : block) {
                if (b != 0) return false;
            }
            return true;
        }
        case SettingType::kByte:
        case SettingType::kBool:
            // The stored byte reads back zero-extended, so the default is narrowed the same way; a
            // def of -1 would be stored as 255 and compared as 255.
            return SettingGetInt(field) == uint8_t(row.def);
        case SettingType::kInt32:
        case SettingType::kInt64:
            return SettingGetInt(field) == row.def;
    }
    // Reached only for a type value outside the enum, which counts as default.
    return true;
}

}  // namespace kv
