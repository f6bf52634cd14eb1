/*
 * Gates peer-traffic log lines and builds their prefix: a line passes only if its bit is in the
 * logger mask and the peer filter is 0 or matches the address.
 */
#include "peer/peer_log.h"

#include "util/ipv4.h"
#include "util/log_store.h"
#include "util/peer_client_name.h"
#include "util/str_format.h"

namespace kv {

bool PeerLogEnabled(uint32_t bit, uint32_t address) {
    if ((LoggerMask.load(std::memory_order_relaxed) & bit) == 0) return false;
    const uint32_t only = LoggerPeerFilter.load(std::memory_order_relaxed);
    // A filter of 0 lets every peer's lines through.
    return only == 0 || only == address;
}

std::string PeerLogPrefix(uint32_t address, const PeerId* peer_id) {
    std::string prefix;
    char part[64];
    if (address != 0) {
        char text[kIPv4TextSize];
        FormatIPv4(text, address);
        StrFormat(part, "%-16s: ", text);
        prefix += part;
    }
    if (peer_id != nullptr) {
        const std::string name = PeerClientName(*peer_id);
        // Appended after the address, so the client name follows it.
        StrFormat(part, "[%-15s]: ", name.c_str());
        prefix += part;
    }
    return prefix;
}

}  // namespace kv
