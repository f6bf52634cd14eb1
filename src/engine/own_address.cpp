/*
 * Keeps a bounded list of addresses learnt as ours and tests dial targets against it and the bound
 * address.
 */
#include "engine/own_address.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/port_mapping.h"

namespace kv {

void OwnAddressLearn(Engine& engine, uint32_t address) {
    if (address == 0) return;
    std::vector<uint32_t>& known = engine.own_addresses;
    if (std::find(known.begin(), known.end(), address) != known.end()) return;
    // When the list is full, the oldest entry, at the front, makes room.
    if (known.size() >= kMaxOwnAddresses) known.erase(known.begin());
    known.push_back(address);
}

bool IsOwnListenAddress(const Engine& engine, uint32_t address, uint16_t port) {
    const uint16_t listening = engine.config.bind_port;
    const uint16_t mapped = UpnpExternalPort();
    // A mapped port of 0 never matches.
    if (port != listening && (mapped == 0 || port != mapped)) return false;
    const uint32_t bound = engine.config.bind_address;
    // Address 0 matches nothing here, since learning ignores it.
    if (address != 0 && address == bound) return true;
    const std::vector<uint32_t>& known = engine.own_addresses;
    return std::find(known.begin(), known.end(), address) != known.end();
}

}  // namespace kv
