/*
 * Keeps the extension rows in one constexpr array. ExtensionTable hands it out whole, and
 * ExtensionByLocalId scans it linearly, giving null for any id without a row, 0 included.
 */
#include "peer/extension_table.h"

#include <array>

#include "peer/metadata_exchange.h"
#include "peer/pex_extension.h"

namespace kv {
namespace {

constexpr std::array kTable{
    ExtensionEntry{"ut_metadata", kExtensionMetadata, &MetadataOnMessage, &MetadataOnHandshake},
    ExtensionEntry{"ut_pex", kExtensionPex, &PexOnMessage, nullptr},
};

}  // namespace

std::span<const ExtensionEntry> ExtensionTable() {
    return kTable;
}

const ExtensionEntry* ExtensionByLocalId(uint8_t local_id) {
    for (const ExtensionEntry& entry : kTable) {
        if (entry.local_id == local_id) return &entry;
    }
    return nullptr;
}

}  // namespace kv
